#include "platform/own_path.h"

#include <windows.h>

#include <string>

#include "platform/win32/utf16.h"

namespace versao {

std::string OwnExecutablePath() {
  // Room for MAX_PATH and its terminator first; a longer path (a folder
  // deep under \\?\ or with long paths enabled) gets a bigger buffer rather
  // than a cut-off name.
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return std::string();
    if (length < size) {
      path.resize(length);
      return ToUtf8(path);
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

std::string InstallationFolder() {
  const std::string path = OwnExecutablePath();
  const std::size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace versao
