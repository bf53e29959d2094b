/*
 * Makes a symbolic link through the wide Windows call, then reads back the directory entry, so
 * true means that a link really stands at that path.
 */
#include "platform/links.h"

#include <windows.h>

#include "platform/win32/utf16.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace versao::testing {

// The caller says through `folder` which kind the target is, as Windows doesn't work it out from
// the target.
bool MakeLink(const std::string& target, const std::string& link, bool folder) {
  const std::wstring wide_link = ToUtf16(link);
  // Without developer mode, older systems refuse the unprivileged flag
  // itself; then the plain call is tried.
  const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (!CreateSymbolicLinkW(wide_link.c_str(), ToUtf16(target).c_str(),
                           kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !CreateSymbolicLinkW(wide_link.c_str(), ToUtf16(target).c_str(), kind)) {
    return false;
  }
  WIN32_FIND_DATAW found;
  // The search describes the link itself and doesn't follow it, so the target need not exist.
  const HANDLE search = FindFirstFileW(wide_link.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // An ordinary file or folder lacks this bit and gives false, even after a create call that
  // reported success.
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace versao::testing
