// Paths and texts are UTF-8 everywhere else; the system calls here take
// UTF-16.
#pragma once

#include <string>

namespace versao {

// Invalid UTF-8 becomes U+FFFD, so a broken name never turns into another
// valid one.
std::wstring ToUtf16(const std::string& text);
std::string ToUtf8(const std::wstring& text);

// For the maker's files that are written or signed: an empty text, which the
// system refuses as a name, when `text` is not valid UTF-8. Two broken names
// would otherwise both become the same name with U+FFFD.
std::wstring ToUtf16Strict(const std::string& text);

}  // namespace versao
