/*
 * Converts between the text form of a UTC moment and its count of seconds since 1970. Both
 * directions split the value into whole days and a time within the day, and do the calendar part
 * with integer arithmetic alone. Parsing checks the shape first, then the digits, then the ranges,
 * and only then computes. The two day conversions are inverses and share the same offset and the
 * same year starting in March.
 */
#include "server/release/utc_time.h"

#include <cstdio>

namespace versao {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must already be 1 to 12, since it indexes the table.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date, counted in the proleptic Gregorian
// calendar: whole eras of 400 years from 0000-03-01, so that the leap day
// falls at the end of a year.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as the end of the year before, so 2024-02-29 gives y = 2023, era 5
  // and year_of_era 23.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;
  const int year_of_era = y - era * 400;
  // From March on, each run of five months has 153 days. For 2024-02-29 the shifted month is 11:
  // (153 * 11 + 2) / 5 = 337, plus 28 is day 365.
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

struct CivilDate {
  int year;
  int month;
  int day;
};

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = days / 146097;
  const int day_of_era = static_cast<int>(days - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era, 146096, which would otherwise fall in year 400 instead of 399.
  const int year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int shifted_month = (5 * day_of_year + 2) / 153;
  const int day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const int month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int year = static_cast<int>(year_of_era + era * 400) + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// The digits of text[at, at + count) as a number, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  // 0123456789012345678 9
  // YYYY-MM-DDTHH:MM:SS Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  // A -1 from Digits fails the lower bounds here. The month is tested before DaysInMonth uses it
  // as an index.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::string FormatUtcTime(std::int64_t seconds_since_epoch) {
  const std::int64_t days = seconds_since_epoch / kSecondsPerDay;
  // For example, 45296 seconds into the day print as 12:34:56.
  const int in_day = static_cast<int>(seconds_since_epoch - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  // Room for any int in each field, though a year has 4 digits here.
  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", date.year, date.month,
                date.day, in_day / 3600, in_day / 60 % 60, in_day % 60);
  return text;
}

}  // namespace versao
