// The lines of a reply 213 (and of a "FEAT" reply, read from the same kind of
// input) come from the server. The size is a number the server wrote or -1;
// feature names are upper-case words; a failure's message keeps every
// line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/ftp/ftp_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  // The reply reader never leaves an LF inside a line.
  std::vector<std::string> lines;
  std::string_view text = AsText(data, size);
  std::size_t total = 0;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    total += lines.back().size();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  const std::int64_t parsed = ParseSizeReply(lines);
  if (parsed != -1) {
    FuzzCheck(ParseSizeReply({std::to_string(parsed)}) == parsed,
              "the size written back reads the same");
  }

  for (const std::string& name : ParseFeatures(lines)) {
    // Words end at a space; other control characters stay inside a name
    // (and then match no feature the client looks for).
    FuzzCheck(!name.empty(), "a feature name is not empty");
    for (const char c : name) {
      FuzzCheck(c != ' ', "a feature name is one word");
      FuzzCheck(c < 'a' || c > 'z', "a feature name is upper-case");
    }
  }

  FuzzCheck(ReplyMessage(lines).size() == total + 2 * lines.size(),
            "a reply's message is its lines, each ended by CR LF");
  return 0;
}
