#include "server/release/utc_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace versao::testing {
namespace {

// Each moment has one text and each text one moment; a date the calendar
// does not have is refused rather than rolled over into the next month.
TEST(UtcTimeTest, ReadsOnlyCalendarMoments) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-03-31T00:00:00Z", 1806451200},
      {"2000-02-29T12:34:56Z", 951827696},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2038-01-19T03:14:08Z", 2147483648},
      {"2100-03-01T00:00:00Z", 4107542400},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2027-02-29T00:00:00Z", std::nullopt},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"2027-04-31T00:00:00Z", std::nullopt},
      {"2027-00-10T00:00:00Z", std::nullopt},
      {"2027-13-10T00:00:00Z", std::nullopt},
      {"2027-03-00T00:00:00Z", std::nullopt},
      {"2027-03-31T24:00:00Z", std::nullopt},
      {"2027-03-31T00:60:00Z", std::nullopt},
      {"2027-03-31T23:59:60Z", std::nullopt},
      {"2027-03-31T00:00:00", std::nullopt},
      {"2027-03-31T00:00:00z", std::nullopt},
      {"2027-03-31 00:00:00Z", std::nullopt},
      {"2027-03-31t00:00:00Z", std::nullopt},
      {"2027-3-31T00:00:00Z", std::nullopt},
      {"2027-03-31T00:00:00.5Z", std::nullopt},
      {"2027-03-31T00:00:00Z ", std::nullopt},
      {"+027-03-31T00:00:00Z", std::nullopt},
      {"2027-03-31T0-:00:00Z", std::nullopt},
      {"2027/03/31T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseUtcTime(row.text), row.seconds);
    if (row.seconds) {
      EXPECT_EQ(FormatUtcTime(*row.seconds), row.text);
    }
  }
}

// Every day of a span that holds both kinds of century year writes and reads
// back to itself.
TEST(UtcTimeTest, EveryDayReadsBack) {
  for (std::int64_t day = 0; day < 366 * 450; day += 1) {
    const std::int64_t seconds = day * 86400 + day % 86400;
    const std::string text = FormatUtcTime(seconds);
    ASSERT_EQ(ParseUtcTime(text), seconds) << text;
  }
}

}  // namespace
}  // namespace versao::testing
