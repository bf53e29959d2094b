#include "platform/secret.h"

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

}  // namespace versao
