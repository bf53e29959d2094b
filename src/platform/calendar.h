#pragma once

#include <cstdint>

namespace versao {

// Month (1 to 12) of the local date at the given moment (seconds since
// 1970-01-01 UTC), in the computer's time zone.
int LocalMonthAt(std::int64_t seconds_since_epoch);

class Calendar {
 public:
  virtual ~Calendar() = default;
  // Month of the computer's local date, 1 to 12.
  virtual int LocalMonth() = 0;
  // The moment, in seconds since 1970-01-01 UTC, by the computer's clock.
  virtual std::int64_t UtcSeconds();
};

Calendar& SystemCalendar();

// A month read once and kept.
class FixedMonth : public Calendar {
 public:
  explicit FixedMonth(int month) : month_(month) {}
  int LocalMonth() override { return month_; }

 private:
  int month_;
};

}  // namespace versao
