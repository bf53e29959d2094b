#include "platform/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/absolute_path.h"
#include "platform/failures.h"
#include "platform/posix/matching_path.h"

namespace versao {

bool LocalFileExists(const std::string& path) {
  struct stat status;
  return ::stat(MatchingPath(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// POSIX has no share modes: other programs can write the file regardless.
LocalFile::LocalFile(const std::string& path, bool overwrite) : path_(path) {
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  int fd;
  do {
    // Into whichever spelling of the folder exists, as on Windows.
    fd = ::open(MatchingParentPath(path).c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    throw EFCreateError("Cannot create file \"" + AbsolutePath(path) + "\". " +
                        SystemErrorText(error));
  }
  handle_ = fd;
}

LocalFile::~LocalFile() {
  ::close(static_cast<int>(handle_));
}

void LocalFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw EStreamError("Cannot write file \"" + AbsolutePath(path_) + "\". " +
                         SystemErrorText(error));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace versao
