/*
 * Makes the link with symlink, then confirms it with lstat, which also finds a dangling link.
 */
#include "platform/links.h"

#include <sys/stat.h>
#include <unistd.h>

namespace versao::testing {

bool MakeLink(const std::string& target, const std::string& link, bool) {
  struct stat status;
  return ::symlink(target.c_str(), link.c_str()) == 0 && ::lstat(link.c_str(), &status) == 0;
}

}  // namespace versao::testing
