#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/matching_path.h"

namespace versao {

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  // O_NONBLOCK: a FIFO under the name must not hang the open; it is refused
  // below as no regular file.
  const int fd = ::open(MatchingPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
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

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
  if (!open_ || offset > size_ || size > size_ - offset) return false;
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::pread(static_cast<int>(handle_), at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A file cut short since it was opened ends the read too.
    if (got <= 0) return false;
    at += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace versao
