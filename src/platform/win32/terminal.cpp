/*
 * Reads a password from the console without showing it, tells whether a standard stream is a
 * console, and reads environment variables. It also switches the console's output to UTF-8 for the
 * lifetime of an object. Text passes to and from the system as UTF-16 and is UTF-8 for callers.
 */
#include "platform/terminal.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

namespace {

// GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe gives
// false.
bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  return IsConsole(
      GetStdHandle(stream == StandardStream::kInput ? STD_INPUT_HANDLE : STD_ERROR_HANDLE));
}

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!IsConsole(input)) return std::nullopt;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring wide_prompt = ToUtf16(prompt);
  DWORD written;
  if (IsConsole(error)) {
    WriteConsoleW(error, wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()), &written,
                  nullptr);
  }
  DWORD saved;
  GetConsoleMode(input, &saved);
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
  // One buffer, never grown: a reallocation would leave the first part of
  // the password behind in freed memory. What goes beyond it is dropped.
  std::wstring line;
  line.reserve(kMaxTypedPassword);
  bool ended = false;
  for (;;) {
    wchar_t c;
    DWORD got = 0;
    if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0) {
      // Input that ends before any character counts as no password; Enter alone leaves this false
      // and gives an empty one.
      ended = line.empty();
      break;
    }
    if (c == L'\n') break;
    // Characters past the limit are still read up to the line's end, so they do not wait there for
    // the next read.
    if (c != L'\r' && line.size() < kMaxTypedPassword) line += c;
  }
  SetConsoleMode(input, saved);
  if (IsConsole(error)) WriteConsoleW(error, L"\r\n", 2, &written, nullptr);
  std::string text = ToUtf8(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  if (ended) return std::nullopt;
  return text;
}

// A code page of 0 means there is no console to ask; the destructor then restores nothing either.
Utf8ConsoleOutput::Utf8ConsoleOutput() : previous_code_page_(GetConsoleOutputCP()) {
  if (previous_code_page_ != 0) SetConsoleOutputCP(CP_UTF8);
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (previous_code_page_ != 0) SetConsoleOutputCP(previous_code_page_);
}

// The wide environment: the narrow one is in the ANSI code page.
std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wide_name = ToUtf16(name);
  // This length counts the closing null: "abc" gives 4 here and 3 from the second call. A variable
  // set to nothing gives 1, so it is told apart from an unset one.
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  // The value grew between the two calls: the buffer was too small and holds nothing usable.
  if (written >= length) return std::nullopt;
  value.resize(written);
  std::string text = ToUtf8(value);
  SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  return text;
}

}  // namespace versao
