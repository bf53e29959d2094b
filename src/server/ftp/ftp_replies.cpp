/*
 * Turns the text lines of replies already received into values, touching neither the connection
 * nor any shared state, so the functions can be called in any order. The passive-address and size
 * parsers trim the text, cut away what surrounds the numbers and hand the rest to one strict
 * integer parser. Text they cannot read shows in the result, as an empty optional or -1.
 */
#include "server/ftp/ftp_replies.h"

#include <charconv>

#include "platform/text.h"

namespace versao {

namespace {

// A whole decimal number with an optional sign, nothing else.
std::optional<std::int64_t> ParseInt64(std::string_view text) {
  // from_chars accepts a minus but no plus, so the plus is dropped here; without the second test
  // "+-5" would pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets the error; the end test rejects trailing text, as in "12a".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Replies seen in the field:
//   "227 Entering Passive Mode (127,0,0,1,4,51)"       most servers
//   "227 Entering Passive Mode (192,168,0,10,195,80)."  trailing text after ")"
//   "227 Entering passive mode 10,0,0,5,200,17"         no parentheses
std::optional<PasvAddress> ParsePasvReply(std::string_view first_line) {
  std::string_view text = TrimSpaceAndControls(first_line);
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) {
    const std::size_t blank = text.find_last_of(' ');
    if (blank != std::string_view::npos) text.remove_prefix(blank + 1);
  } else {
    text.remove_prefix(open + 1);
  }
  const std::size_t close = text.find(')');
  if (close != std::string_view::npos) text = text.substr(0, close);

  std::array<int, 6> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::size_t comma = text.find(',');
    // The comma may be missing only after the sixth number, so both five and seven numbers fail.
    if ((comma == std::string_view::npos) != (i == numbers.size() - 1)) return std::nullopt;
    const std::optional<std::int64_t> number =
        ParseInt64(TrimSpaceAndControls(text.substr(0, comma)));
    if (!number || *number < 0 || *number > 255) return std::nullopt;
    numbers[i] = static_cast<int>(*number);
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  PasvAddress result;
  for (std::size_t i = 0; i < 4; ++i) result.address[i] = static_cast<std::uint8_t>(numbers[i]);
  // High byte first: "4,51" gives 4 * 256 + 51 = 1075. The largest, 255,255, gives 65535 and still
  // fits.
  result.port = static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
  if (result.port == 0) return std::nullopt;
  return result;
}

// "213 1048576" is the usual form; some servers put a word before the number,
// which the first blank separates.
std::int64_t ParseSizeReply(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  std::string_view text = TrimSpaceAndControls(joined);
  const std::size_t blank = text.find(' ');
  // "213 1048576" leaves "1048576", while "213 1048576 bytes" ends in -1.
  if (blank != std::string_view::npos) text.remove_prefix(blank + 1);
  return ParseInt64(TrimSpaceAndControls(text)).value_or(-1);
}

//   211-Features:
//    SIZE
//    UTF8
//    PRET
//   211 End
std::vector<std::string> ParseFeatures(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  // Written as i + 1 because size() - 1 would wrap around for an empty reply.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = TrimSpaceAndControls(lines[i]);
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) line = line.substr(0, blank);
    if (line.empty()) continue;
    std::string name(line);
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    names.push_back(std::move(name));
  }
  return names;
}

// The last line gets its CR LF too, unlike the join in ParseSizeReply.
std::string ReplyMessage(const std::vector<std::string>& lines) {
  std::string message;
  for (const std::string& line : lines) {
    message += line;
    message += "\r\n";
  }
  return message;
}

}  // namespace versao
