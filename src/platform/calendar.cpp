#include "platform/calendar.h"

#include <chrono>

namespace versao {

std::int64_t Calendar::UtcSeconds() {
  // The system clock counts from the Unix epoch on every system C++20 names.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace versao
