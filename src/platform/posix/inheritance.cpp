/*
 * Sets close-on-exec on a descriptor, adding it to the flags already read from it.
 */
#include "platform/inheritance.h"

#include <fcntl.h>

namespace versao {

void KeepFromChildren(std::uintptr_t native_handle) {
  const int fd = static_cast<int>(native_handle);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace versao
