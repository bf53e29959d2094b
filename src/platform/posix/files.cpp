#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/absolute_path.h"
#include "platform/failures.h"
#include "platform/posix/matching_path.h"
#include "platform/text.h"

namespace versao {

namespace {

// The errors that say plainly "nothing of that name", as the file-not-found,
// path-not-found and invalid-name errors do on Windows. A loop of links or
// one whose target is gone is a link that cannot be followed: absent too.
bool MeansAbsent(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// A link counts only when what it leads to can be opened, as a reparse point
// on Windows. O_NONBLOCK keeps a link to a FIFO from hanging the test.
bool Opens(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// fsync of what `path` names, opened for reading: Linux writes back the
// file's (or the folder's) data and metadata all the same.
bool SyncOpened(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  ::close(fd);
  return result == 0;
}

bool IsLink(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

class PosixFileSystem : public FileSystem {
 public:
  bool IsFile(const std::string& path) override {
    const std::string found = MatchingPath(path);
    struct stat status;
    if (::stat(found.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) return false;
      return !IsLink(found) || Opens(found, 0);
    }
    if (MeansAbsent(errno)) return false;
    // Any other failure (a folder on the way that may not be searched): the
    // entry itself decides, as the directory search does on Windows.
    if (::lstat(found.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) return false;
    return !S_ISLNK(status.st_mode) || Opens(found, 0);
  }

  bool IsFolder(const std::string& path) override {
    const std::string found = MatchingPath(path);
    struct stat status;
    if (::stat(found.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return false;
      return !IsLink(found) || Opens(found, O_DIRECTORY);
    }
    // Present on any failure that does not say "absent", as on Windows: a
    // folder that cannot be looked into is still not to be created over.
    return !MeansAbsent(errno);
  }

  // unlink removes a link to a folder as it removes a file, so the fallback
  // that Windows needs for such links has nothing to do here.
  bool Delete(const std::string& path) override {
    return ::unlink(MatchingPath(path).c_str()) == 0;
  }

  bool Move(const std::string& from, const std::string& to) override {
    const std::string source = MatchingPath(from);
    const std::string target = MatchingPath(to);
    struct stat source_status, target_status;
    if (::lstat(source.c_str(), &source_status) != 0) return false;
    if (::lstat(target.c_str(), &target_status) == 0) {
      const bool same = source_status.st_dev == target_status.st_dev &&
                        source_status.st_ino == target_status.st_ino;
      // The new name differs from the old one only in case: Windows renames
      // the entry, and so does this. Another link to the same file is a
      // name that is taken.
      const std::string respelled = MatchingParentPath(to);
      if (!same || !EqualsIgnoringAsciiCase(respelled, source)) return false;
      return respelled == source || ::rename(source.c_str(), respelled.c_str()) == 0;
    }
    // Never rename over an existing name: RENAME_NOREPLACE makes the test
    // and the rename one step.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that flag: the test above has to do.
    return ::rename(source.c_str(), target.c_str()) == 0;
  }

  bool Replace(const std::string& from, const std::string& to) override {
    const std::string source = MatchingPath(from);
    const std::string target = MatchingPath(to);
    struct stat status;
    // rename ignores the target's permissions; Windows refuses to replace a
    // read-only file. The owner's write bit stands for that flag, and it is
    // read from the mode because access() answers yes to root.
    if (::lstat(target.c_str(), &status) == 0 && !S_ISLNK(status.st_mode) &&
        (status.st_mode & S_IWUSR) == 0) {
      return false;
    }
    return ::rename(source.c_str(), target.c_str()) == 0;
  }

  // POSIX has no sharing modes: the open cannot keep others out, only fail.
  std::int64_t OpenedSize(const std::string& path) override {
    const std::string found = MatchingPath(path);
    int fd;
    do {
      // O_NONBLOCK: a FIFO under the name must not hang the update.
      fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    int error = fd < 0 ? errno : 0;
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) != 0) error = errno;
    // Windows cannot open a folder as a file; here open() can.
    if (error == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
    if (fd >= 0) ::close(fd);
    if (error != 0) {
      throw EFOpenError(
          FormatText("Cannot open file \"%s\". %s", {AbsolutePath(path), SystemErrorText(error)}));
    }
    return static_cast<std::int64_t>(status.st_size);
  }

  bool Flush(const std::string& path) override { return SyncOpened(MatchingPath(path), 0); }

  void FlushFolder(const std::string& folder) override {
    SyncOpened(MatchingPath(folder), O_DIRECTORY);
  }

  void CopyExecutableMode(const std::string& from, const std::string& to) override {
    struct stat status;
    // The permission bits only: a set-user-ID bit must not pass to a file
    // that came over the network.
    const mode_t mode =
        ::stat(MatchingPath(from).c_str(), &status) == 0 ? (status.st_mode & 0777) : 0755;
    ::chmod(MatchingPath(to).c_str(), mode);
  }
};

}  // namespace

// Nothing here refuses a file because another program has it open, so there
// is no hold to wait for.
std::unique_ptr<FileSystem> MakeSystemFileSystem(Pauser&) {
  return std::make_unique<PosixFileSystem>();
}

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

const char* PathSeparator() {
  return "/";
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  const std::string found = MatchingPath(folder);
  DIR* listing = ::opendir(found.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat status;
    const std::string name = entry->d_name;
    if (::lstat((found + "/" + name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(listing);
  return names;
}

bool PathExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace versao
