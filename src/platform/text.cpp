/*
 * Trims, compares, decodes and filters byte strings. IsWellFormedUtf8 and ForTerminal both walk a
 * text through NextUtf8CodePoint, which advances the caller's index on success and on failure
 * alike, so their loops end. The trimming functions return views into the caller's text, which
 * must outlive them, while the two filters, ForTerminal and MaskSecret, build new strings.
 */
#include "platform/text.h"

#include <cstdint>

namespace versao {

namespace {

bool IsSettingsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsSpaceOrControl(char c) {
  // The cast keeps bytes from 0x80 up, which are negative where char is signed, from comparing
  // below a space and being trimmed off UTF-8 letters.
  return static_cast<unsigned char>(c) <= ' ';
}

template <typename IsTrimmed>
std::string_view Trim(std::string_view text, IsTrimmed is_trimmed) {
  while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  return Trim(text, IsSettingsBlank);
}

std::string_view TrimSpaceAndControls(std::string_view text) {
  return Trim(text, IsSpaceOrControl);
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return AsciiLower(a) == AsciiLower(b);
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
  // The size test comes first because the subtraction would wrap round for a text shorter than its
  // ending.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::optional<char32_t> NextUtf8CodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length;
  char32_t c;
  char32_t minimum;
  // The lead byte gives the length, the top bits of the code point and the smallest value that
  // needs that length. For 0xC3 0xA9 the lead leaves 3, and the loop below makes (3 << 6) | 0x29 =
  // 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return std::nullopt;
  }
  // Must precede the loop, which indexes the text without a bounds check of its own.
  if (at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // The shortest form only: a longer one would let a filtered character
  // through under another spelling.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return c;
}

bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!NextUtf8CodePoint(text, at)) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and comes out as E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ForTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = NextUtf8CodePoint(text, at);
    // A malformed sequence costs one "?" per byte refused, since the decoder moves one byte then;
    // a well-formed C1 character is two bytes but gives a single "?".
    const bool control = !c || (*c < 0x20 && *c != '\n') || (*c >= 0x7F && *c <= 0x9F);
    if (control) {
      shown += '?';
    } else {
      shown.append(text.substr(start, at - start));
    }
  }
  return shown;
}

namespace {

// What may stand beside a value a server echoes: "PASS x", "user=x",
// "'x'", "(x)". Letters, digits, dots, slashes and the like make a word.
bool SeparatesValues(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7F) return true;
  return std::string_view("\"'=:,;()<>[]{}").find(c) != std::string_view::npos;
}

}  // namespace

std::string MaskSecret(std::string_view text, std::string_view secret) {
  // An empty secret is found at every position, and once masked the search would resume at the
  // same place without end.
  if (secret.empty()) return std::string(text);
  std::string masked;
  // End of the part of the text already dealt with; what lies between it and the next masked
  // occurrence is copied unchanged.
  std::size_t copied = 0;
  for (std::size_t at = text.find(secret); at != std::string_view::npos;) {
    const std::size_t end = at + secret.size();
    const bool starts_value = at == 0 || SeparatesValues(text[at - 1]);
    const bool ends_value = end == text.size() || SeparatesValues(text[end]);
    if (starts_value && ends_value) {
      masked.append(text.substr(copied, at - copied));
      masked += "********";
      copied = end;
      at = text.find(secret, end);
    } else {
      // Advances one byte only, as a rejected occurrence may overlap a valid one: in "ax x x" the
      // secret "x x" is refused at 1 and masked at 3.
      at = text.find(secret, at + 1);
    }
  }
  masked.append(text.substr(copied));
  return masked;
}

}  // namespace versao
