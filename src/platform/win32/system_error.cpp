/*
 * Turns a Windows error code into the system's message text in UTF-8; a code the system has no
 * text for gives an empty string.
 */
#include "platform/system_message.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

std::string SystemMessage(int code) {
  wchar_t* buffer = nullptr;
  // Language 0: the system's own choice, the language the user reads.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = ToUtf8(std::wstring(buffer, length));
  }
  // FormatMessageW allocated this buffer itself, so it has to go back through LocalFree.
  if (buffer != nullptr) LocalFree(buffer);
  return message;
}

}  // namespace versao
