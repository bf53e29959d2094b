/*
 * Checks the conversion between bytes on the connection and the program's UTF-8 text, and the
 * cutting of a name listing into entries. One-byte text maps each byte to the character of the
 * same number; UTF-8 passes through, with invalid bytes replaced when decoding. ParseNameListing
 * is given the same encodings and must apply them to the names it returns.
 */
#include "server/ftp/text_encoding.h"

#include <gtest/gtest.h>

#include "server/ftp/name_listing.h"

namespace versao {
namespace {

using namespace std::string_literals;

struct EncodingRow {
  const char* name;
  std::string wire;  // bytes on the connection
  std::string text;  // the program's UTF-8 text
  TextEncoding encoding;
};

// Names travel back to the server exactly as they came: the round trip of
// every row must give the wire bytes again.
TEST(TextEncodingTest, DecodesAndEncodesBothWays) {
  // Only wire bytes valid in their encoding belong here, because a replaced byte could not be
  // encoded back. In one-byte text \xf3 is U+00F3, which is \xc3\xb3 in UTF-8.
  const EncodingRow rows[] = {
      {"ASCII, one byte", "report.fr3", "report.fr3", TextEncoding::kOneByte},
      {"Latin-1 letters", "relat\xf3rio \xe9", "relat\xc3\xb3rio \xc3\xa9", TextEncoding::kOneByte},
      {"every byte above 127", "\x80\xff", "\xc2\x80\xc3\xbf", TextEncoding::kOneByte},
      {"UTF-8 as is", "relat\xc3\xb3rio \xe2\x82\xac", "relat\xc3\xb3rio \xe2\x82\xac",
       TextEncoding::kUtf8},
  };
  for (const EncodingRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DecodeText(row.wire, row.encoding), row.text);
    EXPECT_EQ(EncodeText(row.text, row.encoding), row.wire);
  }
}

TEST(TextEncodingTest, ReplacesWhatOneByteCannotHold) {
  // The euro sign is U+20AC, above 255, so its three bytes become a single "?".
  EXPECT_EQ(EncodeText("\xe2\x82\xac 5", TextEncoding::kOneByte), "? 5");
  // Bytes that are not UTF-8 are taken as the one-byte characters they are.
  EXPECT_EQ(EncodeText("caf\xe9", TextEncoding::kOneByte), "caf\xe9");
}

TEST(TextEncodingTest, MarksInvalidUtf8) {
  // Each bad byte gets its own U+FFFD (\xef\xbf\xbd), not each broken sequence: the three bytes of
  // the surrogate give three marks.
  const struct {
    std::string wire;
    std::string text;
  } rows[] = {
      {"caf\xe9", "caf\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut short
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.wire));
    EXPECT_EQ(DecodeText(row.wire, TextEncoding::kUtf8), row.text);
  }
}

struct ListingRow {
  const char* name;
  std::string bytes;
  std::vector<std::string> names;
};

TEST(NameListingTest, MakesOneEntryPerLine) {
  // The row with a NUL needs its `s` suffix: a plain literal would be cut at the NUL before the
  // parser saw it, and the row would prove nothing.
  const ListingRow rows[] = {
      {"CR LF", "a.fr3\r\nb.fr3\r\n", {"a.fr3", "b.fr3"}},
      {"LF alone", "a.fr3\nb.fr3\n", {"a.fr3", "b.fr3"}},
      {"CR alone", "a.fr3\rb.fr3\r", {"a.fr3", "b.fr3"}},
      {"no line end at the end", "a.fr3\r\nb.fr3", {"a.fr3", "b.fr3"}},
      {"empty lines skipped", "\r\n\r\na.fr3\n\n\rb.fr3\r\n", {"a.fr3", "b.fr3"}},
      {"nothing trimmed or filtered",
       " a b \r\n.\r\n..\r\nsub/c.xsd\r\nC:x\r\n",
       {" a b ", ".", "..", "sub/c.xsd", "C:x"}},
      {"NUL ends the text", "a.fr3\r\nb.f\0r3\r\nc.fr3\r\n"s, {"a.fr3", "b.f"}},
      {"the same name twice, taken once", "a\r\nb\r\na\r\n", {"a", "b"}},
      {"names that differ in case are two", "a\r\nA\r\n", {"a", "A"}},
      {"empty", "", {}},
  };
  for (const ListingRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> names;
    for (const TIdFTPListItem& item : ParseNameListing(row.bytes, TextEncoding::kOneByte)) {
      names.push_back(item.FileName);
    }
    // The comparison includes order, so a repeated name must keep the place of its first
    // appearance.
    EXPECT_EQ(names, row.names);
  }
}

TEST(NameListingTest, DecodesWithTheConnectionsEncoding) {
  // Read as one-byte text, \xc3 and \xb3 are two characters, and each takes two bytes in UTF-8:
  // \xc3\x83 and \xc2\xb3.
  const std::string bytes = "relat\xc3\xb3rio.fr3\r\n";
  EXPECT_EQ(ParseNameListing(bytes, TextEncoding::kUtf8)[0].FileName, "relat\xc3\xb3rio.fr3");
  EXPECT_EQ(ParseNameListing(bytes, TextEncoding::kOneByte)[0].FileName,
            "relat\xc3\x83\xc2\xb3rio.fr3");
}

}  // namespace
}  // namespace versao
