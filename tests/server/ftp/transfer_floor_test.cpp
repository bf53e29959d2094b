#include "server/ftp/transfer_floor.h"

#include <gtest/gtest.h>

#include "server/ftp/ftp_failures.h"

namespace versao::testing {
namespace {

using std::chrono::milliseconds;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  TransferFloor::Clock Function() {
    return [this] { return now; };
  }
};

FtpTimeouts Floor(int bytes, int window_ms) {
  FtpTimeouts timeouts;
  timeouts.floor_bytes = bytes;
  timeouts.floor_window_ms = window_ms;
  return timeouts;
}

// Silence before the first byte is the single wait's matter; from the first
// byte on, every window must move its share, however the bytes are spread.
TEST(TransferFloorTest, HoldsEveryWindowFromTheFirstByte) {
  FakeClock clock;
  TransferFloor floor(Floor(1024, 60000), clock.Function());
  EXPECT_EQ(floor.NextWait(milliseconds(120000)), milliseconds(120000));
  clock.now += milliseconds(100000);
  floor.Moved(1);
  EXPECT_EQ(floor.NextWait(milliseconds(120000)), milliseconds(60000));
  clock.now += milliseconds(20000);
  floor.Moved(1023);
  EXPECT_EQ(floor.NextWait(milliseconds(120000)), milliseconds(40000));
  // The first window moved enough; the second gets a fresh count.
  clock.now += milliseconds(40000);
  EXPECT_TRUE(floor.WindowEnded());
  EXPECT_EQ(floor.NextWait(milliseconds(120000)), milliseconds(60000));
  clock.now += milliseconds(59999);
  floor.Moved(1000);
  clock.now += milliseconds(1);
  EXPECT_TRUE(floor.WindowEnded());
  EXPECT_THROW(floor.NextWait(milliseconds(120000)), EIdTransferStalled);
}

TEST(TransferFloorTest, AShortSingleWaitStaysTheSingleWait) {
  FakeClock clock;
  TransferFloor floor(Floor(1024, 60000), clock.Function());
  floor.Moved(10);
  EXPECT_EQ(floor.NextWait(milliseconds(50)), milliseconds(50));
  clock.now += milliseconds(50);
  EXPECT_FALSE(floor.WindowEnded());
  // A wait without limit is bounded by the window.
  EXPECT_EQ(floor.NextWait(milliseconds(0)), milliseconds(59950));
}

TEST(TransferFloorTest, ADripEndsWithItsOwnText) {
  FakeClock clock;
  TransferFloor floor(Floor(1024, 60000), clock.Function());
  for (int drop = 0; drop < 3; ++drop) {
    floor.Moved(1);
    clock.now += milliseconds(20000);
  }
  try {
    floor.Moved(1);
    FAIL() << "a drip of 4 bytes in 60 s passed";
  } catch (const EIdTransferStalled& stalled) {
    EXPECT_EQ(stalled.Message(), "The server sent fewer than 1024 bytes in 60 seconds.");
  }
}

}  // namespace
}  // namespace versao::testing
