/*
 * Resolves a path against the current folder through UTF-16, giving back the input unchanged when
 * Windows cannot resolve it.
 */
#include "platform/absolute_path.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

// GetFullPathNameW makes the path absolute and turns every "/" into "\".
std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = ToUtf16(path);
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  // The first call counts the terminating null and a successful second one does not, so a result
  // not below length means the path has grown between them.
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return ToUtf8(full);
}

}  // namespace versao
