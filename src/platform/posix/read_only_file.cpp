/*
 * Opens a regular file and reads it with pread, which takes its own offset and moves no file
 * position; the size and open flag set by the constructor bound what ReadAt requests here.
 */
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/matching_path.h"

namespace versao {

ReadOnlyFile::ReadOnlyFile(const std::string& path, Names names) {
  const std::string found = names == Names::kExact ? path : MatchingPath(path);
  // O_NONBLOCK: a FIFO under the name must not hang the open; it is refused
  // below as no regular file.
  const int fd = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) error_ = errno;
  // The error is tested first, because a failed fstat leaves nothing valid in status.
  if (error_ != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(status.st_size);
  open_ = true;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (open_) ::close(static_cast<int>(handle_));
}

std::size_t ReadOnlyFile::ReadSomeAt(std::uint64_t offset, void* out, std::size_t size) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out, size, static_cast<off_t>(offset));
    // An interrupted read is retried, since a 0 from here makes ReadAt give up.
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
}

}  // namespace versao
