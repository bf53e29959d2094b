#include <windows.h>

#include "platform/failures.h"
#include "platform/win32/utf16.h"

namespace versao {

std::string SystemErrorText(int code) {
  wchar_t* buffer = nullptr;
  // Language 0: the system's own choice, the language the user reads.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = ToUtf8(std::wstring(buffer, length));
  }
  if (buffer != nullptr) LocalFree(buffer);
  // The texts go inside sentences of our own ("Cannot open file "%s". %s"),
  // which bring their own ending.
  while (!message.empty() &&
         (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
          message.back() == '\n' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) {
    // Appended in two steps: GCC 12 at -O3 warns wrongly on the one-line form.
    message = "System error ";
    message += std::to_string(code);
  }
  return message;
}

}  // namespace versao
