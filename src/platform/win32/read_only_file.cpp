#include "platform/read_only_file.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  // Full sharing: the installed application may be held by a scanner or by
  // the loader, and reading its headers must not stand in anybody's way.
  const HANDLE file = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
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

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
  if (!open_ || offset > size_ || size > size_ - offset) return false;
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), at, chunk, &got, &position) || got == 0) {
      return false;
    }
    at += got;
    offset += got;
    size -= got;
  }
  return true;
}

}  // namespace versao
