// What the client reads out of particular replies. Each takes the reply's
// text lines (FtpReply::lines, decoded).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace versao {

struct PasvAddress {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
};

// The data address of a "PASV" reply's first line: the text between the
// first "(" and the first ")" (without "(", the text after the last blank;
// without ")", to the end), whose six comma-separated numbers are the four
// bytes of the address and the two of the port. Nothing when they are not
// six numbers from 0 to 255 or the port is 0.
std::optional<PasvAddress> ParsePasvReply(std::string_view first_line);

// The size of a reply 213: the lines joined and trimmed, everything up to
// and including the first blank dropped, the rest read as a signed 64-bit
// decimal number; -1 when it is not one.
std::int64_t ParseSizeReply(const std::vector<std::string>& lines);

// The feature names of a "FEAT" reply 211 or 221: the first word of each
// line but the first and the last, upper-case.
std::vector<std::string> ParseFeatures(const std::vector<std::string>& lines);

// The message of a failure raised for a reply: every line followed by CR LF.
std::string ReplyMessage(const std::vector<std::string>& lines);

}  // namespace versao
