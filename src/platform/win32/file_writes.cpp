#include "platform/file_writes.h"

#include <windows.h>

#include <algorithm>

#include "platform/absolute_path.h"
#include "platform/failures.h"
#include "platform/win32/utf16.h"

namespace versao {

namespace {

const char kBesideSuffix[] = ".versao-new";

std::string Reason(DWORD error) {
  return SystemErrorText(static_cast<int>(error));
}

// Writes everything and flushes it to disk, then closes; the error of the
// first step that failed, or 0.
DWORD WriteAllAndClose(HANDLE file, const std::string& contents) {
  DWORD error = 0;
  std::size_t done = 0;
  while (error == 0 && done < contents.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(file, contents.data() + done, chunk, &wrote, nullptr)) error = GetLastError();
    done += wrote;
  }
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  return error;
}

}  // namespace

void WriteNewPrivateFile(const std::string& path, const std::string& contents) {
  const std::wstring wide = ToUtf16Strict(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw EFCreateError("cannot create \"" + path + "\": " + Reason(GetLastError()));
  }
  const DWORD error = WriteAllAndClose(file, contents);
  if (error != 0) {
    DeleteFileW(wide.c_str());
    throw EStreamError("cannot write \"" + path + "\": " + Reason(error));
  }
}

void WriteFileAtomically(const std::string& path, const std::string& contents) {
  // ReplaceFileW fails with "Directory name invalid" for a bare name in the
  // current folder: both names go to it resolved.
  const std::string absolute = AbsolutePath(path);
  const std::wstring target = ToUtf16Strict(absolute);
  const std::wstring beside = ToUtf16Strict(absolute + kBesideSuffix);
  HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw EFCreateError("cannot create \"" + path + kBesideSuffix +
                        "\": " + Reason(GetLastError()));
  }
  DWORD error = WriteAllAndClose(file, contents);
  if (error == 0) {
    // ReplaceFileW keeps the replaced file's security settings and
    // attributes, which a plain move would drop in favour of the new file's.
    const bool had_file = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    const BOOL replaced = had_file
                              ? ReplaceFileW(target.c_str(), beside.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : MoveFileExW(beside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (replaced) return;
    error = GetLastError();
  }
  DeleteFileW(beside.c_str());
  throw EStreamError("cannot write \"" + path + "\": " + Reason(error));
}

void RestrictToOwner(const std::string&) {}

bool FilesHaveModes() {
  return false;
}

}  // namespace versao
