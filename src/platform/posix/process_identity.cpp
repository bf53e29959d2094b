/*
 * Asks the system for the host name and process id, with "?" for a missing name.
 */
#include "platform/process_identity.h"

#include <unistd.h>

#include <climits>

namespace versao {

std::string ThisHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "?";
  return name;
}

long ThisProcessNumber() {
  return static_cast<long>(getpid());
}

}  // namespace versao
