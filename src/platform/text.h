// Small text helpers for the settings file, the FTP client and the maker's
// tool. Texts are bytes in std::string, UTF-8 where they are text; nothing
// here depends on the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace versao {

// `text` without the blanks of a settings line at either end: space, tab, CR
// and LF. Other control characters stay, for the reader to refuse.
std::string_view TrimBlanks(std::string_view text);

// `text` without any space or control character (every byte up to 0x20) at
// either end: how the texts a server sends are trimmed.
std::string_view TrimSpaceAndControls(std::string_view text);

// `text` with A to Z turned into a to z; every other byte, UTF-8 included,
// unchanged.
std::string AsciiLower(std::string_view text);

// True when `a` and `b` are the same text but for the case of A to Z.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True when `text` begins with `start` (ends with `end`), byte for byte; an
// empty `start` (`end`) is in every text.
bool StartsWith(std::string_view text, std::string_view start);
bool EndsWith(std::string_view text, std::string_view end);

// The code point whose UTF-8 sequence begins at `at`, moving `at` past it.
// A sequence that is not well-formed (overlong, a surrogate, above U+10FFFF,
// cut short, a stray continuation byte) gives nothing and moves past its
// first byte only. `at` must be inside `text`.
std::optional<char32_t> NextUtf8CodePoint(std::string_view text, std::size_t& at);

// True when every sequence of `text` is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

// `text` as a terminal may show it: every control character (C0 but line
// feeds, DEL, and C1 in its UTF-8 form) and every byte that is not
// well-formed UTF-8 becomes "?", so that a server's text cannot set colours,
// titles or anything else of the terminal it is printed to.
std::string ForTerminal(std::string_view text);

// `text` with every echo of `secret` that stands as a whole word or value
// replaced by "********": an occurrence whose neighbours on both sides are
// an end of the text, a blank or control character, or one of
// " ' = : , ; ( ) < > [ ] { }. Inside an ordinary word or a file name
// ("kestrune.exe" for the secret "x") it stays, so that no text is garbled.
std::string MaskSecret(std::string_view text, std::string_view secret);

// Appends the UTF-8 sequence (1 to 4 bytes) of a code point up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace versao
