// A full server turns a login away for a moment (release day, a slot limit):
// asking again a little later gets the installation in, where giving up at
// once would fail it until the next launch.
#pragma once

#include <chrono>
#include <functional>

#include "platform/failures.h"

namespace versao {

// The waits between tries: each drawn between these bounds, so that the
// installations turned away together do not all come back together; no try
// starts once the window since the first one has passed.
inline constexpr int kBusyWaitMinMs = 1000;
inline constexpr int kBusyWaitMaxMs = 4000;
inline constexpr int kBusyWindowMs = 20000;

struct BusyWaits {
  // The time now, on a clock the pauses move (tests tie it to their pauser).
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // The next wait, kBusyWaitMinMs to kBusyWaitMaxMs.
  std::function<int()> next_wait_ms = RandomBusyWaitMs;

  static int RandomBusyWaitMs();
};

// Whether a failed login means "full, come back later": a 421 (before or
// after the greeting), or a 530 whose text says there are too many users or
// connections. A 530 for a wrong password is not.
bool IsBusyRefusal(const Exception& failure);

}  // namespace versao
