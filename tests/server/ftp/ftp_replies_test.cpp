/*
 * The parsers of server replies are checked as plain functions, without any connection. They take
 * reply text whose code is already stripped and give back the data address, the file size or the
 * feature names. Text they can't read gives an empty value or -1 and not an exception, while the
 * last function turns reply lines into the text of a failure.
 */
#include "server/ftp/ftp_replies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace versao {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Address and port count only in valid rows; the others leave them empty.
struct PasvRow {
  const char* line;
  bool valid;
  std::array<std::uint8_t, 4> address;
  std::uint16_t port;
};

// The fifth and sixth numbers are the high and low byte of the port: 195,80 gives 195 * 256 + 80 =
// 50000. Port 0, a number above 255 and a seventh number are each refused.
TEST(PasvReplyTest, ReadsAddressAndPort) {
  const PasvRow rows[] = {
      {"Entering Passive Mode (127,0,0,1,4,51)", true, {127, 0, 0, 1}, 4 * 256 + 51},
      {"Entering Passive Mode (192,168,0,10,195,80).", true, {192, 168, 0, 10}, 50000},
      {"  Entering Passive Mode (10, 0, 0, 5, 200, 17)  ", true, {10, 0, 0, 5}, 51217},
      {"Entering passive mode 10,0,0,5,200,17", true, {10, 0, 0, 5}, 51217},
      {"Entering Passive Mode (203,0,113,7,255,255", true, {203, 0, 113, 7}, 65535},
      {"(1,2,3,4,0,21) and (5,6,7,8,0,22)", true, {1, 2, 3, 4}, 21},
      {"Entering Passive Mode (127,0,0,1,4)", false, {}, 0},
      {"Entering Passive Mode (127,0,0,1,4,51,7)", false, {}, 0},
      {"Entering Passive Mode (127,0,0,256,4,51)", false, {}, 0},
      {"Entering Passive Mode (127,0,0,1,0,0)", false, {}, 0},
      {"Entering Passive Mode (a,b,c,d,e,f)", false, {}, 0},
      {"Entering Passive Mode =127,0,0,1,4,51", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const PasvRow& row : rows) {
    SCOPED_TRACE(row.line);
    const std::optional<PasvAddress> parsed = ParsePasvReply(row.line);
    // ASSERT ends the test here, so the lines below never read through an empty optional.
    ASSERT_EQ(parsed.has_value(), row.valid);
    if (!row.valid) continue;
    EXPECT_EQ(parsed->address, row.address);
    EXPECT_EQ(parsed->port, row.port);
  }
}

struct SizeRow {
  std::vector<std::string> lines;
  std::int64_t expected;
};

// One leading word may be dropped, so "size: 1048576" is read and "File size 1048576" is not. One
// above INT64_MAX gives -1 instead of wrapping round.
TEST(SizeReplyTest, ReadsTheNumberOrGivesMinusOne) {
  const SizeRow rows[] = {
      {{"1048576"}, 1048576},
      {{"  1048576  "}, 1048576},
      {{"0"}, 0},
      {{"9223372036854775807"}, INT64_MAX},
      {{"9223372036854775808"}, -1},
      {{"File size 1048576"}, -1},  // only the first word is dropped
      {{"size: 1048576"}, 1048576},
      {{"12abc"}, -1},
      {{"not a number"}, -1},
      {{""}, -1},
      {{"+17"}, 17},
      {{"-5"}, -5},
      {{"+-5"}, -1},
  };
  for (const SizeRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.lines));
    EXPECT_EQ(ParseSizeReply(row.lines), row.expected);
  }
}

// The first and last lines only frame the list, so a reply of one or two lines has no features.
// Names come out in upper case and without their parameters.
TEST(FeaturesTest, TakesTheFirstWordOfTheInnerLines) {
  EXPECT_THAT(ParseFeatures({"Features:", "MDTM", "REST STREAM", "utf8", "  PRET", "End"}),
              ElementsAre("MDTM", "REST", "UTF8", "PRET"));
  EXPECT_THAT(ParseFeatures({"No features"}), IsEmpty());
  EXPECT_THAT(ParseFeatures({"Features:", "End"}), IsEmpty());
}

TEST(ReplyMessageTest, EndsEveryLineWithCrLf) {
  EXPECT_EQ(ReplyMessage({"No such file."}), "No such file.\r\n");
  EXPECT_EQ(ReplyMessage({"First", "Second"}), "First\r\nSecond\r\n");
}

}  // namespace
}  // namespace versao
