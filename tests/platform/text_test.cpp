#include "platform/text.h"

#include <gtest/gtest.h>

namespace versao {
namespace {

using namespace std::string_view_literals;

// A settings value keeps control characters other than its blanks, for the
// reader to refuse; a server's text loses every one of them at its ends.
TEST(Trim, SettingsBlanksAndServerBlanksDiffer) {
  struct Row {
    std::string_view text;
    std::string_view blanks_trimmed;
    std::string_view space_and_controls_trimmed;
  } rows[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {" \t a = b \r\n", "a = b", "a = b"},
      {"\vvalue\f", "\vvalue\f", "value"},
      {"\0pass\0"sv, "\0pass\0"sv, "pass"},
      {"\x1b[2J", "\x1b[2J", "[2J"},
      {"x\x7f", "x\x7f", "x\x7f"},
      {"\xc2\xa0x", "\xc2\xa0x", "\xc2\xa0x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.text)));
    EXPECT_EQ(TrimBlanks(row.text), row.blanks_trimmed);
    EXPECT_EQ(TrimSpaceAndControls(row.text), row.space_and_controls_trimmed);
  }
}

TEST(AsciiLower, LeavesAllButAToZAlone) {
  EXPECT_EQ(AsciiLower("ServerPassword1 [UPDATE] @Z"), "serverpassword1 [update] @z");
  EXPECT_EQ(AsciiLower("\xc3\x81GUA"), "\xc3\x81gua");  // "ÁGUA": the UTF-8 bytes stay
}

// The ends of a name as the updater and the tool test them: ".sig", ".part",
// "cliente/", a host against ServerHost. Case matters but where asked not to,
// and then only for A to Z.
TEST(TextEnds, PrefixSuffixAndCaseTable) {
  struct Row {
    std::string_view text;
    std::string_view other;
    bool starts;  // StartsWith(text, other)
    bool ends;    // EndsWith(text, other)
    bool equal;   // EqualsIgnoringAsciiCase(text, other)
  };
  const Row rows[] = {
      {"kestrunen.exe.sig", ".sig", false, true, false},
      {"kestrunen.exe.sig", "kestrunen", true, false, false},
      {"kestrunen.exe.SIG", ".sig", false, false, false},
      {"cliente/kestrunen.exe", "cliente/", true, false, false},
      {"cliente", "cliente/", false, false, false},  // the other is longer
      {".sig", ".sig", true, true, true},
      {"abc", "", true, true, false},
      {"", "", true, true, true},
      {"", "a", false, false, false},
      {"FTP.Exemplo.COM", "ftp.exemplo.com", false, false, true},
      {"ftp.exemplo.com", "ftp.exemplo.co", true, false, false},
      {"\xc3\x81gua", "\xc3\xa1gua", false, false, false},  // only A to Z fold
      {"a[b", "A{B", false, false, false},  // '[' and '{' are 0x20 apart, not letters
      {"aXa", "Axa", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.text)) + " / " +
                 ::testing::PrintToString(std::string(row.other)));
    EXPECT_EQ(StartsWith(row.text, row.other), row.starts);
    EXPECT_EQ(EndsWith(row.text, row.other), row.ends);
    EXPECT_EQ(EqualsIgnoringAsciiCase(row.text, row.other), row.equal);
    EXPECT_EQ(EqualsIgnoringAsciiCase(row.other, row.text), row.equal);
  }
}

TEST(Utf8, WellFormedOnlyInTheShortestForm) {
  struct Row {
    const char* name;
    std::string_view text;
    bool well_formed;
  } rows[] = {
      {"empty", "", true},
      {"ascii and NUL", "a\0b"sv, true},
      {"two bytes", "vers\xc3\xa3o", true},
      {"three bytes", "\xe2\x82\xac", true},
      {"four bytes", "\xf0\x9f\x98\x80", true},
      {"highest", "\xf4\x8f\xbf\xbf", true},
      {"overlong two", "\xc0\xaf", false},
      {"overlong three", "\xe0\x80\xaf", false},
      {"overlong four", "\xf0\x80\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short", "ok\xe2\x82", false},
      {"stray continuation", "\x80", false},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", false},
      {"Latin-1", "vers\xe3o", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsWellFormedUtf8(row.text), row.well_formed);
  }
}

// A broken sequence costs one byte only, so what follows it still reads.
TEST(Utf8, BrokenSequenceMovesPastItsFirstByte) {
  const std::string_view text =
      "\xe2\x82"
      "A";
  std::size_t at = 0;
  EXPECT_EQ(NextUtf8CodePoint(text, at), std::nullopt);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(NextUtf8CodePoint(text, at), std::nullopt);
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(NextUtf8CodePoint(text, at), U'A');
  EXPECT_EQ(at, 3u);
}

TEST(Utf8, AppendAndReadBackAtEveryLengthBoundary) {
  const char32_t code_points[] = {0x0,    0x7F,   0x80,    0x7FF,   0x800,
                                  0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (const char32_t c : code_points) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    std::string bytes;
    AppendUtf8(bytes, c);
    EXPECT_EQ(bytes.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
    std::size_t at = 0;
    EXPECT_EQ(NextUtf8CodePoint(bytes, at), c);
    EXPECT_EQ(at, bytes.size());
  }
}

struct TerminalRow {
  const char* name;
  std::string text;
  std::string shown;
};

// A server's text printed on a terminal keeps its words and line breaks and
// loses everything a terminal would act on.
TEST(ForTerminal, KeepsTextAndLineBreaksOnly) {
  const TerminalRow rows[] = {
      {"plain Portuguese", "Não foi possível\nligar", "Não foi possível\nligar"},
      {"colour escape", "\x1b[31mred\x1b[0m", "?[31mred?[0m"},
      {"window title", "\x1b]0;owned\x07", "?]0;owned?"},
      {"carriage return and tab", "a\rb\tc", "a?b?c"},
      {"DEL and NUL", std::string("a\x7f\0b", 4), "a??b"},
      {"C1 CSI in UTF-8",
       "\xc2\x9b"
       "31m",
       "?31m"},
      {"broken UTF-8", "\xff\xc3", "??"},
  };
  for (const TerminalRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ForTerminal(row.text), row.shown);
  }
}

struct MaskRow {
  const char* name;
  std::string text;
  std::string secret;
  std::string shown;
};

// A password a server echoes is hidden wherever it stands as a value, every
// time; inside an ordinary word it is left alone, so "x" does not garble
// "kestrune.exe".
TEST(MaskSecret, HidesEveryEchoAsAValueOnly) {
  const MaskRow rows[] = {
      {"echoed after PASS", "530 Login incorrect: PASS Senha01;", "Senha01;",
       "530 Login incorrect: PASS ********"},
      {"every echo", "x=Abc1 and 'Abc1' then (Abc1)", "Abc1",
       "x=******** and '********' then (********)"},
      {"inside file names", "550 kestrune.exe.example: no such file", "x",
       "550 kestrune.exe.example: no such file"},
      {"a one-letter value", "user x logged in as x", "x", "user ******** logged in as ********"},
      {"inside a longer word", "Senha012 or aSenha01", "Senha01", "Senha012 or aSenha01"},
      {"the whole text", "Abc1", "Abc1", "********"},
      {"after a line break", "331 ok\r\nAbc1\r\n", "Abc1", "331 ok\r\n********\r\n"},
      {"a secret of stars", "* and *", "*", "******** and ********"},
      {"no secret", "text", "", "text"},
  };
  for (const MaskRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskSecret(row.text, row.secret), row.shown);
  }
}

}  // namespace
}  // namespace versao
