#pragma once

#include <string>

namespace versao {

// The running executable's full path, UTF-8.
std::string OwnExecutablePath();

// The folder of the running executable, ending in its separator: the
// executable's path cut after its last separator (or ":" on Windows).
std::string InstallationFolder();

}  // namespace versao
