/*
 * Converts server bytes to the program's UTF-8 text and back, one character at a time, keeping
 * nothing between calls, so the encoding in force is passed each time.
 */
#include "server/ftp/text_encoding.h"

#include <cstdint>

#include "platform/text.h"

namespace versao {

std::string DecodeText(std::string_view bytes, TextEncoding encoding) {
  std::string out;
  out.reserve(bytes.size());
  if (encoding == TextEncoding::kOneByte) {
    // Without the cast, a signed char holding 0xE9 would be negative and widen to a huge code
    // point.
    for (const char b : bytes) AppendUtf8(out, static_cast<std::uint8_t>(b));
    return out;
  }
  for (std::size_t at = 0; at < bytes.size();) {
    AppendUtf8(out, NextUtf8CodePoint(bytes, at).value_or(0xFFFD));
  }
  return out;
}

std::string EncodeText(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::kUtf8) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = NextUtf8CodePoint(text, at);
    if (!c) {
      out += text[start];
    } else {
      // U+00E9 leaves as the single byte E9, U+20AC as a question mark.
      out += *c <= 0xFF ? static_cast<char>(*c) : '?';
    }
  }
  return out;
}

}  // namespace versao
