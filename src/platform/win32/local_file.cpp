#include "platform/local_file.h"

#include <windows.h>

#include "platform/absolute_path.h"
#include "platform/failures.h"
#include "platform/win32/utf16.h"

namespace versao {

bool LocalFileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

LocalFile::LocalFile(const std::string& path, bool overwrite) : path_(path) {
  const HANDLE file =
      CreateFileW(ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    throw EFCreateError("Cannot create file \"" + AbsolutePath(path) + "\". " +
                        SystemErrorText(static_cast<int>(error)));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

LocalFile::~LocalFile() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void LocalFile::Write(const char* data, std::size_t size) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      throw EStreamError("Cannot write file \"" + AbsolutePath(path_) + "\". " +
                         SystemErrorText(static_cast<int>(error)));
    }
    data += written;
    size -= written;
  }
}

}  // namespace versao
