#include "server/ftp/transfer_rate.h"

#include <gtest/gtest.h>

#include "server/ftp/ftp_failures.h"

namespace versao::testing {
namespace {

using std::chrono::milliseconds;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  TransferRate::Clock Function() {
    return [this] { return now; };
  }
};

FtpTimeouts Rate(int bytes_per_second, int grace_ms) {
  FtpTimeouts timeouts;
  timeouts.rate_bytes_per_second = bytes_per_second;
  timeouts.rate_grace_ms = grace_ms;
  return timeouts;
}

// Nothing is asked of the first minute; after it, the average since the
// first byte, and the next wait ends when the bytes so far stop being enough.
TEST(TransferRateTest, AsksTheAverageAfterTheFirstMinute) {
  FakeClock clock;
  TransferRate rate(Rate(4096, 60000), clock.Function());
  EXPECT_EQ(rate.NextWait(milliseconds(300000)), milliseconds(300000)) << "before the first byte";
  clock.now += milliseconds(200000);
  rate.Moved(1);
  EXPECT_EQ(rate.NextWait(milliseconds(300000)), milliseconds(60000));
  EXPECT_EQ(rate.NextWait(milliseconds(0)), milliseconds(60000)) << "a wait without limit";
  clock.now += milliseconds(59000);
  rate.Moved(4096 * 90 - 1);
  EXPECT_EQ(rate.NextWait(milliseconds(300000)), milliseconds(31000));
  EXPECT_EQ(rate.NextWait(milliseconds(50)), milliseconds(50));
  clock.now += milliseconds(31000);
  EXPECT_TRUE(rate.Due());
  EXPECT_EQ(rate.NextWait(milliseconds(300000)), milliseconds(1)) << "exactly enough still passes";
  clock.now += milliseconds(1);
  try {
    rate.NextWait(milliseconds(300000));
    FAIL() << "an average below the rate passed";
  } catch (const EIdTransferTooSlow& slow) {
    EXPECT_EQ(slow.Message(),
              "The server sent fewer than 4096 bytes per second on average after 60 seconds.");
  }
}

// A drip ends just after the first minute, whether it is a byte a second,
// 20 bytes a second (a 1 MiB manifest would take 14 hours) or just
// short of the rate.
TEST(TransferRateTest, EndsADripAboveTheFloor) {
  for (const int bytes_per_second : {1, 20, 4000}) {
    SCOPED_TRACE(bytes_per_second);
    FakeClock clock;
    TransferRate rate(Rate(4096, 60000), clock.Function());
    int seconds = 0;
    try {
      for (; seconds < 3600; ++seconds) {
        rate.Moved(bytes_per_second);
        clock.now += milliseconds(1000);
      }
    } catch (const EIdTransferTooSlow&) {
    }
    EXPECT_EQ(seconds, 61);
  }
}

TEST(TransferRateTest, KeepsAHealthyTransferAndCanBeTurnedOff) {
  FakeClock clock;
  TransferRate healthy(Rate(4096, 60000), clock.Function());
  TransferRate off(Rate(0, 60000), clock.Function());
  for (int second = 0; second < 3600; ++second) {
    EXPECT_NO_THROW(healthy.Moved(4096));
    EXPECT_NO_THROW(off.Moved(1));
    clock.now += milliseconds(1000);
  }
  EXPECT_EQ(off.NextWait(milliseconds(300000)), milliseconds(300000));
  EXPECT_FALSE(off.Due());
}

}  // namespace
}  // namespace versao::testing
