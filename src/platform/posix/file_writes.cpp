#include "platform/file_writes.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failures.h"

namespace versao {

namespace {

const char kBesideSuffix[] = ".versao-new";

std::string Reason(int error) {
  return SystemErrorText(error);
}

// Writes everything and flushes it to disk; false with errno set otherwise.
bool WriteAllAndSync(int fd, const std::string& contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return ::fsync(fd) == 0;
}

}  // namespace

void WriteNewPrivateFile(const std::string& path, const std::string& contents) {
  // O_EXCL with the mode at creation: there is no moment at which the file
  // exists with wider permissions, and no existing file is ever replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EFCreateError("cannot create \"" + path + "\": " + Reason(errno));
  if (!WriteAllAndSync(fd, contents)) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw EStreamError("cannot write \"" + path + "\": " + Reason(error));
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw EStreamError("cannot write \"" + path + "\": " + Reason(error));
  }
}

void WriteFileAtomically(const std::string& path, const std::string& contents) {
  const std::string beside = path + kBesideSuffix;
  struct stat existing {};
  const bool had_file = ::stat(path.c_str(), &existing) == 0;
  // Created owner-only and widened to the old mode afterwards, so the copy
  // of a private file is never readable by others in between.
  const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw EFCreateError("cannot create \"" + beside + "\": " + Reason(errno));
  bool ok = true;
  if (had_file) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Root rewriting a user's file must not take it over; anyone else
      // already owns the copy, and the rewrite is worth more than the group.
    }
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ::fchmod(fd, 0666 & ~mask) == 0;
  }
  ok = ok && WriteAllAndSync(fd, contents);
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(beside.c_str(), path.c_str()) == 0) return;
  if (error == 0) error = errno;
  ::unlink(beside.c_str());
  throw EStreamError("cannot write \"" + path + "\": " + Reason(error));
}

void RestrictToOwner(const std::string& path) {
  if (::chmod(path.c_str(), 0600) != 0) {
    throw EStreamError("cannot change the mode of \"" + path + "\": " + Reason(errno));
  }
}

bool FilesHaveModes() {
  return true;
}

}  // namespace versao
