/*
 * Gives the local month, 1 to 12, either of a given Unix time or of the present moment through the
 * shared Calendar object.
 */
#include "platform/calendar.h"

#include <windows.h>

namespace versao {

int LocalMonthAt(std::int64_t seconds_since_epoch) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds_since_epoch + 11644473600LL) * 10000000ULL;
  // The high half must go in the second member; FILETIME stores its 64-bit count low word first.
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME universal;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    // A time that Windows cannot convert counts as January, so callers still get a valid month.
    return 1;
  }
  return local.wMonth;
}

namespace {

class LocalCalendar : public Calendar {
 public:
  int LocalMonth() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wMonth;
  }
};

}  // namespace

Calendar& SystemCalendar() {
  static LocalCalendar calendar;
  return calendar;
}

}  // namespace versao
