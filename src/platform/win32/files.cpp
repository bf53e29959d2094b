#include "platform/files.h"

#include <windows.h>
#include <optional>

#include "platform/absolute_path.h"
#include "platform/failures.h"
#include "platform/held_retry.h"
#include "platform/read_only_file.h"
#include "platform/win32/utf16.h"

namespace versao {

namespace {

bool Has(DWORD attributes, DWORD flag) {
  return (attributes & flag) != 0;
}

// What a reparse point leads to counts only when it can be opened: a link
// whose target is gone is no file. A target held by another process without
// sharing exists all the same.
bool TargetOpensForReading(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return true;
}

// A folder opens only with backup semantics; read-attributes access is
// enough to follow the link to it.
bool FolderOpens(const std::wstring& path) {
  const HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  CloseHandle(folder);
  return true;
}

// The refusals of a file that another program has open without sharing, or
// has locked a range of.
bool LastErrorIsHold() {
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool EntryIsFile(const std::wstring& path, DWORD attributes) {
  if (Has(attributes, FILE_ATTRIBUTE_DIRECTORY)) return false;
  return !Has(attributes, FILE_ATTRIBUTE_REPARSE_POINT) || TargetOpensForReading(path);
}

class Win32FileSystem : public FileSystem {
 public:
  explicit Win32FileSystem(Pauser& pauser) : pauser_(pauser) {}

  bool IsFile(const std::string& path) override {
    const std::wstring wide = ToUtf16(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return EntryIsFile(wide, attributes);
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
      return false;
    }
    // The attributes can be refused (a file in use such as a page file, a
    // folder on the way without read rights) while the folder's listing
    // still shows the entry.
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return EntryIsFile(wide, found.dwFileAttributes);
  }

  bool IsFolder(const std::string& path) override {
    const std::wstring wide = ToUtf16(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!Has(attributes, FILE_ATTRIBUTE_DIRECTORY)) return false;
      return !Has(attributes, FILE_ATTRIBUTE_REPARSE_POINT) || FolderOpens(wide);
    }
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_NOT_READY:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return false;
      default:
        // Something is there that cannot be looked at (access refused, a
        // share in trouble): treated as present, so that nothing is made
        // in its place.
        return true;
    }
  }

  bool Delete(const std::string& path) override {
    const std::wstring wide = ToUtf16(path);
    const auto attempt = [&] {
      if (DeleteFileW(wide.c_str())) return true;
      const DWORD error = GetLastError();
      // DeleteFileW refuses a symbolic link to a folder, which is a folder
      // entry; removing it as a folder removes the link, never the target.
      if (IsSymbolicLinkToFolder(wide) && RemoveDirectoryW(wide.c_str())) return true;
      SetLastError(error);
      return false;
    };
    return RetryWhileHeld(pauser_, attempt, LastErrorIsHold);
  }

  // Without MOVEFILE_REPLACE_EXISTING it fails (ERROR_ALREADY_EXISTS) when
  // `to` exists, as MoveFileW does; MOVEFILE_WRITE_THROUGH returns only once
  // the rename is on the disk.
  bool Move(const std::string& from, const std::string& to) override {
    const std::wstring source = ToUtf16(from);
    const std::wstring target = ToUtf16(to);
    return RetryWhileHeld(
        pauser_,
        [&] { return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0; },
        LastErrorIsHold);
  }

  // Refused for a read-only `to` (ERROR_ACCESS_DENIED) or one that is open
  // without delete sharing; `to` then stays as it was.
  bool Replace(const std::string& from, const std::string& to) override {
    const std::wstring target = ToUtf16(to);
    // Windows refuses to replace a read-only file by itself; Wine renames
    // over it. The test makes both behave as Windows does.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && Has(attributes, FILE_ATTRIBUTE_READONLY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    const std::wstring source = ToUtf16(from);
    return RetryWhileHeld(
        pauser_,
        [&] {
          return MoveFileExW(source.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        LastErrorIsHold);
  }

  std::int64_t OpenedSize(const std::string& path) override {
    const std::wstring wide = ToUtf16(path);
    HANDLE file = INVALID_HANDLE_VALUE;
    const auto attempt = [&] {
      file = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      return file != INVALID_HANDLE_VALUE;
    };
    if (!RetryWhileHeld(pauser_, attempt, LastErrorIsHold)) {
      const DWORD error = GetLastError();
      throw EFOpenError(FormatText("Cannot open file \"%s\". %s",
                                   {AbsolutePath(path), SystemErrorText(static_cast<int>(error))}));
    }
    LARGE_INTEGER size{};
    const BOOL known = GetFileSizeEx(file, &size);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!known) {
      throw EFOpenError(FormatText("Cannot open file \"%s\". %s",
                                   {AbsolutePath(path), SystemErrorText(static_cast<int>(error))}));
    }
    return size.QuadPart;
  }

  // Opened as ReadOnlyFile opens, letting others read and write: only a
  // program that shares nothing (a scanner) keeps the version from being read.
  VersionReading ReadVersion(const std::string& path) override {
    std::optional<ReadOnlyFile> file;
    const auto attempt = [&] {
      file.emplace(path);
      return file->IsOpen();
    };
    const auto held = [&] {
      const int error = file->OpenError();
      return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    };
    if (!RetryWhileHeld(pauser_, attempt, held)) return {std::nullopt, held()};
    return {PeFileVersionOfOpenFile(*file), false};
  }

  // FlushFileBuffers needs a handle that may write; others may go on
  // reading, writing and deleting meanwhile.
  bool Flush(const std::string& path) override {
    const std::wstring wide = ToUtf16(path);
    HANDLE file = INVALID_HANDLE_VALUE;
    const auto attempt = [&] {
      file = CreateFileW(wide.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      return file != INVALID_HANDLE_VALUE;
    };
    if (!RetryWhileHeld(pauser_, attempt, LastErrorIsHold)) return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
  }

  // Every move is written through (MOVEFILE_WRITE_THROUGH).
  void FlushFolder(const std::string&) override {}

  // Executables carry no permission bits here.
  void CopyExecutableMode(const std::string&, const std::string&) override {}

 private:
  Pauser& pauser_;

  static bool IsSymbolicLinkToFolder(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // For a reparse point, dwReserved0 holds its tag.
    return Has(found.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY) &&
           Has(found.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT) &&
           found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem(Pauser& pauser) {
  return std::make_unique<Win32FileSystem>(pauser);
}

FileSystem& SystemFileSystem() {
  static Win32FileSystem files(SystemPauser());
  return files;
}

const char* PathSeparator() {
  return "\\";
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::wstring pattern = ToUtf16(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!Has(found.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY)) {
      names.push_back(ToUtf8(found.cFileName));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

bool PathExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !Has(attributes, FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace versao
