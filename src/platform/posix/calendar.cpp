#include "platform/calendar.h"

#include <time.h>

namespace versao {

int LocalMonthAt(std::int64_t seconds_since_epoch) {
  const time_t moment = static_cast<time_t>(seconds_since_epoch);
  struct tm local {};
  // Only a clock outside the range of struct tm fails here.
  if (::localtime_r(&moment, &local) == nullptr) return 1;
  return local.tm_mon + 1;
}

namespace {

class LocalCalendar : public Calendar {
 public:
  int LocalMonth() override { return LocalMonthAt(::time(nullptr)); }
};

}  // namespace

Calendar& SystemCalendar() {
  static LocalCalendar calendar;
  return calendar;
}

}  // namespace versao
