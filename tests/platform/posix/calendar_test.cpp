#include "platform/calendar.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace versao {
namespace {

// The month is the local one: where the local date has already turned, the
// next month counts, whatever UTC says.
TEST(Calendar, MonthOfTheLocalDate) {
  const char* saved = getenv("TZ");
  const std::string previous = saved ? saved : "";
  struct Row {
    const char* zone;
    std::int64_t moment;
    int month;
  } rows[] = {
      {"UTC0", 1785540600, 7},   // 2026-07-31 23:30 UTC
      {"BRT-3", 1785540600, 8},  // the same moment three hours east: 1 August
      {"BRT3", 1785550000, 7},   // 2026-08-01 02:06 UTC, still 31 July three hours west
      {"UTC0", 1798761599, 12},  // 2026-12-31 23:59:59 UTC
      {"UTC0", 1798761600, 1},   // 2027-01-01 00:00:00 UTC
  };
  for (const Row& row : rows) {
    setenv("TZ", row.zone, 1);
    tzset();
    EXPECT_EQ(LocalMonthAt(row.moment), row.month) << row.zone << " " << row.moment;
  }
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace versao
