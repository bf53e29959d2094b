// Paths and texts are UTF-8 everywhere else; the system calls here take
// UTF-16.
#pragma once

#include <string>

namespace versao {

// Invalid UTF-8 becomes U+FFFD, so a broken name never turns into another
// valid one.
std::wstring ToUtf16(const std::string& text);
std::string ToUtf8(const std::wstring& text);

}  // namespace versao
