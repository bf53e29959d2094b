/*
 * Converts between UTF-8 and UTF-16 in two calls each: the first measures, the second fills a
 * string of exactly that size. Empty text returns early, because the system's converters refuse a
 * size of zero.
 */
#include "platform/win32/utf16.h"

#include <windows.h>

namespace versao {

namespace {

std::wstring Widened(const std::string& text, DWORD flags) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
  // Under MB_ERR_INVALID_CHARS, invalid UTF-8 ends here with length 0.
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

std::wstring ToUtf16(const std::string& text) {
  return Widened(text, 0);
}

std::wstring ToUtf16Strict(const std::string& text) {
  return Widened(text, MB_ERR_INVALID_CHARS);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  // With the size given, no closing null is counted: one wide U+00E9 measures 2 bytes.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace versao
