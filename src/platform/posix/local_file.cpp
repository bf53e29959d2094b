#include "platform/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/matching_path.h"

namespace versao {

bool LocalFileExists(const std::string& path) {
  struct stat status;
  return ::stat(MatchingPath(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// POSIX has no share modes: other programs can write the file regardless.
int LocalFile::Open(bool overwrite) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  int fd;
  do {
    // Into whichever spelling of the folder exists, as on Windows.
    fd = ::open(MatchingParentPath(path_).c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  handle_ = fd;
  return 0;
}

LocalFile::~LocalFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::size_t LocalFile::WriteSome(const char* data, std::size_t size, int& error) {
  for (;;) {
    const ssize_t written = ::write(static_cast<int>(handle_), data, size);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) {
      error = errno;
      return 0;
    }
  }
}

}  // namespace versao
