#pragma once

namespace versao {

class Calendar {
 public:
  virtual ~Calendar() = default;
  // Month of the computer's local date, 1 to 12.
  virtual int LocalMonth() = 0;
};

Calendar& SystemCalendar();

}  // namespace versao
