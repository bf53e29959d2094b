// How failures name a local file: the path as the system resolves it.
#pragma once

#include <string>

namespace versao {

// `path` made absolute against the current folder and normalised (on Windows
// with every "/" turned into "\"); `path` unchanged when the system cannot
// resolve it.
std::string AbsolutePath(const std::string& path);

}  // namespace versao
