#include "platform/failures.h"

#include <gtest/gtest.h>

namespace versao {
namespace {

TEST(FormatText, FillsPlaceholdersLeftToRight) {
  struct Row {
    std::string text;
    const char* expected;
  } rows[] = {
      {FormatText("Cannot open file \"%s\". %s", {"C:\\a b\\k.exe", "Access is denied"}),
       "Cannot open file \"C:\\a b\\k.exe\". Access is denied"},
      {FormatText("%s property out of range", {"TProgressBar"}),
       "TProgressBar property out of range"},
      {FormatText("no placeholder", {"unused"}), "no placeholder"},
      // An argument is not scanned again for placeholders.
      {FormatText("%s and %s", {"%s", "b"}), "%s and b"},
      {FormatText("%s%s", {"a", "b"}), "ab"},
      // Too few arguments: the rest of the placeholders show.
      {FormatText("%s, %s", {"a"}), "a, %s"},
      {FormatText("100%", {"a"}), "100%"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, row.expected);
  }
}

// The system's texts go into sentences that bring their own period.
TEST(SystemErrorText, HasTextWithoutTrailingPeriodOrBreak) {
  for (int code : {2, 5, 13, 32}) {
    SCOPED_TRACE(code);
    const std::string text = SystemErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_last_not_of(". \t\r\n"), text.size() - 1);
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace versao
