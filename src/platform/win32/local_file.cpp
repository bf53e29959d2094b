/*
 * Creates a file and writes it through one handle, kept in handle_ from a successful Open until
 * the destructor closes it; -1 there means nothing to close.
 */
#include "platform/local_file.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

bool LocalFileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns 0 or the Windows error code. Without overwrite, CREATE_NEW fails on an existing file
// instead of emptying it.
int LocalFile::Open(bool overwrite) {
  const HANDLE file =
      CreateFileW(ToUtf16(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return 0;
}

LocalFile::~LocalFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// May write less than size, so the caller repeats with the rest: 2.5 GiB needs at least three
// calls.
std::size_t LocalFile::WriteSome(const char* data, std::size_t size, int& error) {
  // WriteFile counts in DWORD: a larger write goes out in several pieces.
  const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, piece, &written, nullptr)) {
    error = static_cast<int>(GetLastError());
    return 0;
  }
  return written;
}

}  // namespace versao
