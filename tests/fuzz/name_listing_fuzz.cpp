// A name listing is the data connection's bytes, whatever the server sends.
// Its entries are never empty and never hold CR, LF or NUL (they become local
// file names); they are valid UTF-8 in both encodings, both encodings give
// the same number of entries, and with one byte per character the entries
// encode back to the listing's bytes without its line breaks.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/ftp/name_listing.h"

namespace versao {
namespace {

// An independent reading of UTF-8: shortest forms, no surrogates, up to
// U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t extra;
    std::uint32_t code;
    if (lead < 0x80) {
      ++at;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - at <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      const auto next = static_cast<std::uint8_t>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at += extra + 1;
  }
  return true;
}

void CheckEntries(const std::vector<TIdFTPListItem>& items) {
  for (const TIdFTPListItem& item : items) {
    FuzzCheck(!item.FileName.empty(), "a listing entry is not empty");
    FuzzCheck(item.FileName.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
              "a listing entry holds no CR, LF or NUL");
    FuzzCheck(IsValidUtf8(item.FileName), "a listing entry is valid UTF-8");
  }
}

}  // namespace
}  // namespace versao

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::string_view bytes = AsText(data, size);
  const std::vector<TIdFTPListItem> one_byte = ParseNameListing(bytes, TextEncoding::kOneByte);
  const std::vector<TIdFTPListItem> utf8 = ParseNameListing(bytes, TextEncoding::kUtf8);
  CheckEntries(one_byte);
  CheckEntries(utf8);
  FuzzCheck(one_byte.size() == utf8.size(), "the encoding does not change the entries' count");

  // Each line once, at its first place: a repeated name is taken once.
  std::string expected;
  std::set<std::string> seen;
  std::string line;
  for (const char c : std::string(bytes.substr(0, bytes.find('\0'))) + "\n") {
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && seen.insert(line).second) expected += line;
    line.clear();
  }
  std::string encoded;
  for (const TIdFTPListItem& item : one_byte)
    encoded += EncodeText(item.FileName, TextEncoding::kOneByte);
  FuzzCheck(encoded == expected,
            "the entries are the listing's distinct lines up to NUL, without line breaks");
  return 0;
}
