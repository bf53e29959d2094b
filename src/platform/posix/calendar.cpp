#include "platform/calendar.h"

#include <time.h>

namespace versao {

namespace {

class LocalCalendar : public Calendar {
 public:
  int LocalMonth() override {
    const time_t now = ::time(nullptr);
    struct tm local {};
    // Only a clock outside the range of struct tm fails here.
    if (::localtime_r(&now, &local) == nullptr) return 1;
    return local.tm_mon + 1;
  }
};

}  // namespace

Calendar& SystemCalendar() {
  static LocalCalendar calendar;
  return calendar;
}

}  // namespace versao
