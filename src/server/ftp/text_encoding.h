// The text encoding of the control connection: one byte per character
// (U+0000 to U+00FF) until the server announces "UTF8", UTF-8 from then on.
// Inside the program every text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace versao {

enum class TextEncoding { kOneByte, kUtf8 };

// Bytes received from the server as UTF-8 text. A UTF-8 sequence that is not
// valid becomes U+FFFD.
std::string DecodeText(std::string_view bytes, TextEncoding encoding);

// UTF-8 text as the bytes to send. With one byte per character, characters
// above U+00FF become "?", and bytes that are not valid UTF-8 go unchanged.
std::string EncodeText(std::string_view text, TextEncoding encoding);

}  // namespace versao
