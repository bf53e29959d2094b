// The option table that every maker's command reads its arguments with.
#include "tools/support/tool_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace versao {
namespace {

// The rows differ on purpose in how a number falls back: --timeout has a default in words only,
// --keep has a default number, and --serial has none and alone sets plain_digits. A row without
// .kind is a flag. All three tests share this table, so a changed range, unit or help text also
// changes strings they expect.
const ToolOption kTable[] = {
    {.name = "--dry-run", .help = "only looks.\n"},
    {.name = "--key", .kind = OptionKind::kText, .value = "KEY", .help = "the key.\n"},
    {.name = "--history", .kind = OptionKind::kPath, .value = "DIR", .help = "kept builds.\n"},
    {.name = "--timeout",
     .kind = OptionKind::kNumber,
     .value = "SECONDS",
     .help = "bounds each wait.\n",
     .default_text = "the updater's",
     .lowest = 1,
     .highest = 3600,
     .unit = "seconds"},
    {.name = "--keep",
     .kind = OptionKind::kNumber,
     .value = "N",
     .help = "builds kept.\n",
     .default_number = 5,
     .lowest = 1,
     .highest = 100,
     .unit = "builds"},
    {.name = "--serial",
     .kind = OptionKind::kNumber,
     .value = "N",
     .help = "the serial.\n",
     .lowest = 1,
     .highest = 1000,
     .plain_digits = true},
    {.name = "--exclude",
     .kind = OptionKind::kRepeatedText,
     .value = "NAME",
     .help = "a name left out.\n"},
};

// Each way arguments fail to read gives its usage error, on one line.
TEST(ToolOptionsTest, RefusesWhatDoesNotRead) {
  // A missing, malformed or out-of-range number gives the same sentence, built from the row's
  // range and unit. --serial has no unit, so its sentence shortens to "a number from 1 to 1000".
  const struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string problem;
  } rows[] = {
      {"an unknown option", {"a", "--dry-runs"}, "unknown option: --dry-runs"},
      {"a text without its value", {"--key"}, "--key takes KEY"},
      {"a path without its value", {"a", "--history"}, "--history takes DIR"},
      {"a number without its value",
       {"--timeout"},
       "--timeout takes a number of seconds from 1 to 3600"},
      {"a word for a number", {"--keep", "five"}, "--keep takes a number of builds from 1 to 100"},
      {"a number below its range",
       {"--keep", "0"},
       "--keep takes a number of builds from 1 to 100"},
      {"a number above its range",
       {"--timeout", "3601"},
       "--timeout takes a number of seconds from 1 to 3600"},
      {"a number with a tail",
       {"--timeout", "12s"},
       "--timeout takes a number of seconds from 1 to 3600"},
      {"an empty number", {"--timeout", ""}, "--timeout takes a number of seconds from 1 to 3600"},
      {"a leading zero where refused",
       {"--serial", "07"},
       "--serial takes a number from 1 to 1000"},
      {"a flag twice", {"--dry-run", "--dry-run"}, "--dry-run may be given only once"},
      {"a text twice", {"--key", "a", "--key", "b"}, "--key may be given only once"},
      {"a number twice, equal",
       {"--timeout", "5", "--timeout", "5"},
       "--timeout may be given only once"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new result for each row keeps it independent of whatever an earlier failed read left
    // behind.
    ToolArguments given;
    const std::string problem = ReadToolArguments(row.args, kTable, given);
    EXPECT_EQ(problem, row.problem);
    // Holds the one-line rule by itself, even if an expected text above is edited to contain a
    // line break.
    EXPECT_EQ(problem.find('\n'), std::string::npos);
  }
}

// What reads: each kind's value, the defaults of what was not given, and the
// other arguments in order.
TEST(ToolOptionsTest, ReadsEachKind) {
  ToolArguments given;
  // An empty problem means success; the values below mean nothing after a failed read, so the test
  // stops here.
  ASSERT_EQ(ReadToolArguments(
                {"first", "--key", "K", "--dry-run", "--timeout", "0120", "second", "--exclude",
                 "a", "--history", "--dir", "--exclude", "b", "--serial", "1000"},
                kTable, given),
            "");
  EXPECT_TRUE(given.Has("--dry-run"));
  EXPECT_EQ(given.Text("--key"), "K");
  // A value is the next argument, whatever it starts with.
  EXPECT_EQ(given.Text("--history"), "--dir");
  // "0120" reads as 120 because --timeout does not set plain_digits, while --serial, which does,
  // refuses "07".
  EXPECT_EQ(given.Number("--timeout"), 120);
  // The highest value is itself allowed.
  EXPECT_EQ(given.Number("--serial"), 1000);
  EXPECT_EQ(given.Texts("--exclude"), (std::vector<std::string>{"a", "b"}));
  // "K", "a", "--dir" and the other values were taken by their options, so they must not show up
  // here as well.
  EXPECT_EQ(given.Positional(), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(given.Has("--keep"));
  // The default number comes through Number while Has stays false, so only Has tells whether the
  // option was given.
  EXPECT_EQ(given.Number("--keep"), 5);

  // Reads into the same object again: the flag, the 120 and the lists of the first read must all
  // be gone.
  ASSERT_EQ(ReadToolArguments({"only"}, kTable, given), "");
  EXPECT_FALSE(given.Has("--dry-run"));
  EXPECT_FALSE(given.Has("--timeout"));
  // The words "the updater's" serve the help only; without a default number the caller gets no
  // value.
  EXPECT_EQ(given.Number("--timeout"), std::nullopt);
  EXPECT_EQ(given.Text("--key"), "");
  EXPECT_TRUE(given.Texts("--exclude").empty());
  EXPECT_EQ(given.Positional(), std::vector<std::string>{"only"});
}

// The help of each row: a short name beside its text, a long one above it,
// then the range and what applies without it.
TEST(ToolOptionsTest, WritesTheHelpOfEachRow) {
  // The text starts at column 12. "--key KEY" takes 9 characters after the indent of 2 and leaves
  // one blank, so its text fits beside it; "--serial N" takes 10 and leaves none, so its text
  // moves to the next line.
  EXPECT_EQ(ToolOptionsHelp(kTable),
            "  --dry-run only looks.\n"
            "  --key KEY the key.\n"
            "  --history DIR\n"
            "            kept builds.\n"
            "  --timeout SECONDS\n"
            "            bounds each wait.\n"
            "            (1 to 3600; default: the updater's)\n"
            "  --keep N  builds kept.\n"
            "            (1 to 100; default: 5)\n"
            "  --serial N\n"
            "            the serial.\n"
            "            (1 to 1000)\n"
            "  --exclude NAME\n"
            "            a name left out.\n"
            "            (may be given more than once)\n");
}

}  // namespace
}  // namespace versao
