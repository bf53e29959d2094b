/*
 * Checks how ReplyReader cuts a stream of FTP bytes into replies, what it reports about input
 * still pending, and where it gives up. The table tests go through ReadAll, which gives a new
 * reader one piece at a time and drains it with Next after each, so that a result cannot depend on
 * where the pieces break. The remaining tests mostly call Feed and Next by hand, because they look
 * at the reader's state or its failure between the two.
 */
#include "server/ftp/reply_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/ftp/ftp_failures.h"

namespace versao {
namespace {

using ::testing::ElementsAre;

struct ReplyRow {
  const char* name;
  std::string bytes;
  std::vector<FtpReply> expected;
};

// Feeds `bytes` in pieces of `chunk` bytes (0: whole) and takes every reply.
std::vector<FtpReply> ReadAll(const std::string& bytes, std::size_t chunk) {
  ReplyReader reader;
  std::vector<FtpReply> replies;
  // A step of 0 would never advance the loop, so 0 is turned into the full size. Empty input also
  // makes the step 0, but then the loop ends before its first pass.
  const std::size_t step = chunk == 0 ? bytes.size() : chunk;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    // The last piece may be shorter, since substr clips it: "200\r\n" in chunks of 2 is fed as
    // "20", "0\r" and "\n", which parts the CR from its LF.
    reader.Feed(std::string_view(bytes).substr(at, step));
    while (std::optional<FtpReply> reply = reader.Next()) replies.push_back(*reply);
  }
  return replies;
}

// A hyphen after the code opens a multi-line reply, which lasts until a line with the same code
// followed by a blank or by nothing. Inner lines that start with the code lose four characters,
// whatever the fourth is: "2201 more" leaves " more", while "221 not the end" stays whole.
const ReplyRow kRows[] = {
    {"single line", "220 Service ready\r\n", {{220, {"Service ready"}}}},
    {"LF alone ends a line", "220 Service ready\n", {{220, {"Service ready"}}}},
    {"code with nothing after it", "200\r\n", {{200, {""}}}},
    {"blanks around the line are removed",
     "  331   Password required  \t\r\n",
     {{331, {"  Password required"}}}},
    {"empty lines between replies are skipped",
     "\r\n  \r\n200 OK\r\n\r\n250 Done\r\n",
     {{200, {"OK"}}, {250, {"Done"}}}},
    {"multi-line FEAT",
     "211-Features:\r\n SIZE\r\n UTF8\r\n211 End\r\n",
     {{211, {"Features:", "SIZE", "UTF8", "End"}}}},
    {"multi-line ends at the code alone", "230-Welcome\r\n230\r\n", {{230, {"Welcome", ""}}}},
    {"inner lines with the code and a hyphen lose the code",
     "230-First\r\n230-Second\r\n230 Last\r\n",
     {{230, {"First", "Second", "Last"}}}},
    {"another code inside does not end it",
     "220-Hello\r\n221 not the end\r\n220 Ready\r\n",
     {{220, {"Hello", "221 not the end", "Ready"}}}},
    {"the code followed by another character does not end it",
     "220-Hello\r\n2201 more\r\n220 Ready\r\n",
     {{220, {"Hello", " more", "Ready"}}}},
    {"a 120 greeting then a 220",
     "120 Wait a moment\r\n220 Ready\r\n",
     {{120, {"Wait a moment"}}, {220, {"Ready"}}}},
    {"no code: the line whole, code 0", "hello there\r\n", {{0, {"hello there"}}}},
    {"a hyphen without a code does not start a multi-line reply",
     "ab-c\r\n200 OK\r\n",
     {{0, {"ab-c"}}, {200, {"OK"}}}},
    {"bytes above 127 pass unchanged", "550 \xe9t\xc3\xa9\r\n", {{550, {"\xe9t\xc3\xa9"}}}},
    {"an incomplete last line is not a reply yet", "200 OK\r\n250 Do", {{200, {"OK"}}}},
};

TEST(ReplyReaderTest, CutsRepliesWhateverTheChunks) {
  for (const ReplyRow& row : kRows) {
    // Chunk 0 hands over all replies in one Feed, so Next must give several in a row; chunk 1
    // makes every line arrive in fragments.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
      SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
      EXPECT_EQ(ReadAll(row.bytes, chunk), row.expected);
    }
  }
}

TEST(ReplyReaderTest, KnowsWhatIsUnread) {
  ReplyReader reader;
  EXPECT_FALSE(reader.HasUnread());
  reader.Feed("230-Welcome\r\n");
  // The opening line ends no reply, so Next has nothing to give, yet the reader must remember that
  // it came.
  EXPECT_FALSE(reader.Next());
  EXPECT_TRUE(reader.HasUnread()) << "a multi-line reply has begun";
  // One piece both ends the 230 reply and starts another: after Next takes the first, "200 O"
  // remains and must wait for its "K".
  reader.Feed("230 Done\r\n200 O");
  EXPECT_TRUE(reader.Next());
  EXPECT_TRUE(reader.HasUnread());
  reader.Feed("K\r\n");
  EXPECT_THAT(reader.Next()->lines, ElementsAre("OK"));
  EXPECT_FALSE(reader.HasUnread());
}

// A server that never ends a line or a reply must not make the client's
// memory grow: the reader gives up at its limits.
TEST(ReplyReaderTest, RefusesALineThatNeverEnds) {
  ReplyReader reader;
  const std::string chunk(1000, 'x');
  bool failed = false;
  // The count only stops the test if the reader never refuses: 100 pieces offer 100004 bytes
  // without a line end.
  for (int i = 0; i < 100 && !failed; ++i) {
    reader.Feed(i == 0 ? "220 " + chunk : chunk);
    try {
      reader.Next();
    } catch (const EIdFTPTooMuchData& failure) {
      EXPECT_STREQ(failure.what(), "Max line length exceeded.");
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  // Next runs after each Feed, so the buffer can pass the limit by no more than the piece that
  // crossed it; the 4 are the "220 " before the first piece.
  EXPECT_LE(reader.Buffered(), ReplyReader::kMaxLineLength + chunk.size() + 4);
}

TEST(ReplyReaderTest, RefusesAMultiLineReplyThatNeverEnds) {
  ReplyReader reader;
  reader.Feed("220-Welcome\r\n");
  bool failed = false;
  for (int i = 0; i < 100000 && !failed; ++i) {
    // With the hyphen after the code, this line continues the reply instead of ending it. Each
    // line is short and complete, so it is the limit of the whole reply that must act, with its
    // own text.
    reader.Feed("220-more of the same banner text\r\n");
    try {
      EXPECT_FALSE(reader.Next());
    } catch (const EIdFTPTooMuchData& failure) {
      EXPECT_STREQ(failure.what(), "The server's reply is too long.");
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
}

std::string Times(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

struct LimitRow {
  const char* name;
  std::string bytes;
  bool too_long;
};

// Blank lines are skipped but not free: each counts toward the limits of
// the reply it comes before or inside, so that a server sending nothing but
// line ends cannot keep a reply from ever ending. The count begins afresh
// after each reply.
TEST(ReplyReaderTest, CountsBlankLinesTowardTheReplysLimits) {
  const std::size_t lines = ReplyReader::kMaxReplyLines;
  const std::string wide_blank = std::string(8000, ' ') + "\r\n";
  // The reply's own lines count too: `lines` blanks and the greeting make one too many, `lines -
  // 1` blanks and the greeting fit exactly. A wide blank is 8002 bytes, so rounding the quotient
  // down and adding 1 passes the byte limit, while subtracting 1 leaves at least 8002 bytes for
  // the greeting.
  const LimitRow rows[] = {
      {"blank lines before a greeting, one too many", Times("\r\n", lines) + "220 Ready\r\n", true},
      {"blank lines before a greeting, within", Times("\r\n", lines - 1) + "220 Ready\r\n", false},
      {"bare LFs before a greeting", Times("\n", lines) + "220 Ready\r\n", true},
      {"blank lines inside a multi-line reply",
       "220-Hello\r\n" + Times("\r\n", lines - 1) + "220 Ready\r\n", true},
      {"blank and continuation lines inside a multi-line reply",
       "220-Hello\r\n" + Times("\r\n220-x\r\n", lines / 2) + "220 Ready\r\n", true},
      {"wide blank lines over the byte limit",
       Times(wide_blank, ReplyReader::kMaxReplyLength / wide_blank.size() + 1) + "220 Ready\r\n",
       true},
      {"wide blank lines within the byte limit",
       Times(wide_blank, ReplyReader::kMaxReplyLength / wide_blank.size() - 1) + "220 Ready\r\n",
       false},
      {"the count begins afresh after each reply",
       Times("\r\n", lines / 2) + "200 OK\r\n" + Times("\r\n", lines / 2) + "200 OK\r\n" +
           Times("\r\n", lines / 2) + "200 OK\r\n",
       false},
  };
  for (const LimitRow& row : rows) {
    for (const std::size_t chunk : {std::size_t{2}, std::size_t{0}}) {
      SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
      std::string failure;
      std::vector<FtpReply> replies;
      try {
        // When ReadAll throws, the assignment never happens and `replies` stays empty, which the
        // last check relies on.
        replies = ReadAll(row.bytes, chunk);
      } catch (const EIdFTPTooMuchData& too_much) {
        failure = too_much.what();
      }
      EXPECT_EQ(failure, row.too_long ? "The server's reply is too long." : "");
      EXPECT_EQ(replies.empty(), row.too_long);
    }
  }
}

TEST(ReplyReaderTest, KnowsAReplyHasBegunFromItsBlankLines) {
  ReplyReader reader;
  EXPECT_FALSE(reader.Begun());
  reader.Feed("\r\n\r\n");
  EXPECT_FALSE(reader.Next());
  // The blank lines gave no reply but already count toward the next one; taking that reply clears
  // the state.
  EXPECT_TRUE(reader.Begun());
  reader.Feed("200 OK\r\n");
  EXPECT_TRUE(reader.Next());
  EXPECT_FALSE(reader.Begun());
}

TEST(ReplyReaderTest, AcceptsALongReplyWithinTheLimits) {
  std::string bytes = "211-Features:\r\n";
  for (int i = 0; i < 200; ++i) bytes += " FEATURE" + std::to_string(i) + "\r\n";
  bytes += "211 End\r\n";
  // With its code and line end this line is kMaxLineLength - 4 bytes, just inside the limit.
  bytes += "200 " + std::string(ReplyReader::kMaxLineLength - 10, 'y') + "\r\n";
  const std::vector<FtpReply> replies = ReadAll(bytes, 0);
  ASSERT_EQ(replies.size(), 2u);
  // The 200 features plus the opening and closing lines.
  EXPECT_EQ(replies[0].lines.size(), 202u);
  EXPECT_EQ(replies[1].code, 200);
}

}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument, a search that skips nested
// unnamed namespaces, so this must stay outside the one above.
void PrintTo(const FtpReply& reply, std::ostream* out) {
  *out << reply.code << " " << ::testing::PrintToString(reply.lines);
}

}  // namespace versao
