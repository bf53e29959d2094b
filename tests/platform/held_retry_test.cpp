/*
 * Checks how often RetryWhileHeld tries and pauses without any real waiting, since the pauser only
 * notes the lengths asked for. Each row feeds it an attempt that fails a set number of times and
 * an answer to whether the failure was a hold, then compares the result, the attempts and the
 * pauses.
 */
#include "platform/held_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace versao {
namespace {

class CountingPauser : public Pauser {
 public:
  std::vector<int> pauses;
  void Pause(int milliseconds) override { pauses.push_back(milliseconds); }
};

struct HoldRow {
  const char* name;
  int failures_before_success;  // -1: never succeeds
  bool failures_are_holds;
  bool succeeds;
  int attempts;
};

// A hold is waited out for up to ten seconds in quarter-second steps; any
// other refusal counts at once.
TEST(RetryWhileHeld, WaitsOutHoldsOnly) {
  const HoldRow rows[] = {
      {"succeeds at once", 0, true, true, 1},
      {"held for three quarter-seconds", 3, true, true, 4},
      {"held for the whole ten seconds, free at the last try", 40, true, true, 41},
      {"held for longer", -1, true, false, 41},
      {"refused for another reason", -1, false, false, 1},
  };
  for (const HoldRow& row : rows) {
    SCOPED_TRACE(row.name);
    CountingPauser pauser;
    int attempts = 0;
    const bool done = RetryWhileHeld(
        pauser,
        [&] {
          ++attempts;
          return row.failures_before_success >= 0 && attempts > row.failures_before_success;
        },
        [&] { return row.failures_are_holds; });
    EXPECT_EQ(done, row.succeeds);
    EXPECT_EQ(attempts, row.attempts);
    // Pauses fall only between attempts, so there is one fewer: 41 attempts give 40 pauses of 250
    // ms, ten seconds in all, and a single attempt gives none.
    EXPECT_EQ(pauser.pauses, std::vector<int>(row.attempts - 1, 250));
  }
}

}  // namespace
}  // namespace versao
