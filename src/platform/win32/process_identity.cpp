/*
 * Names this computer and process, with "?" when Windows gives no host name.
 */
#include "platform/process_identity.h"

#include <windows.h>

namespace versao {

std::string ThisHostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "?";
  // On success, size excludes the terminator.
  return std::string(name, size);
}

long ThisProcessNumber() {
  return static_cast<long>(GetCurrentProcessId());
}

}  // namespace versao
