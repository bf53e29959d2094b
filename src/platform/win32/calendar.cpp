#include "platform/calendar.h"

#include <windows.h>

namespace versao {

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
