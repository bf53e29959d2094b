#include "platform/read_only_file.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

ReadOnlyFile::ReadOnlyFile(const std::string& path, Names) {
  // Full sharing: the installed application may be held by a scanner or by
  // the loader, and reading its headers must not stand in anybody's way.
  const HANDLE file = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = static_cast<int>(GetLastError());
    return;
  }
  LARGE_INTEGER size{};
  const bool disk_file = GetFileType(file) == FILE_TYPE_DISK;
  if (disk_file && !GetFileSizeEx(file, &size)) error_ = static_cast<int>(GetLastError());
  if (!disk_file || error_ != 0 || size.QuadPart < 0) {
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  open_ = true;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (open_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t ReadOnlyFile::ReadSomeAt(std::uint64_t offset, void* out, std::size_t size) {
  // ReadFile counts in DWORD: a larger read is taken in several pieces.
  const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out, piece, &got, &position)) return 0;
  return got;
}

}  // namespace versao
