#include "platform/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace versao {

// Nothing here can open a DPAPI blob: a protected value came from a Windows
// installation and is of no use on this one.
std::optional<std::string> UnprotectPassword(const std::string& stored) {
  if (stored.compare(0, std::char_traits<char>::length(kProtectedPrefix), kProtectedPrefix) == 0) {
    return std::nullopt;
  }
  return stored;
}

std::optional<std::string> ProtectPassword(const std::string&) {
  return std::nullopt;
}

bool PasswordsCanBeProtected() {
  return false;
}

bool ReadableByOthers(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void KeepSecretsOutOfCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Not dumpable: no core file even through a pipe handler, and no ptrace
  // or /proc/PID/mem for other processes of the same user.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace versao
