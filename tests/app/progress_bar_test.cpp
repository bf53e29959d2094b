#include "app/progress_bar.h"

#include <gtest/gtest.h>

#include <climits>

#include "app/nfversao.h"
#include "app/recording_backend.h"
#include "platform/failures.h"

namespace versao {
namespace {

using testing::RecordingBackend;

// A maximum below the minimum fails with the toolkit's text and leaves the
// range and the position as they were.
TEST(ProgressBar, MaximumBelowMinimumFailsAndChangesNothing) {
  RecordingBackend view;
  TProgressBar bar(view);
  bar.SetMax(500);
  bar.SetPosition(42);
  for (std::int32_t bad : {-1, INT32_MIN}) {
    SCOPED_TRACE(bad);
    try {
      bar.SetMax(bad);
      FAIL() << "no failure";
    } catch (const EInvalidOperation& failure) {
      EXPECT_EQ(failure.Message(), "TProgressBar property out of range");
    }
    EXPECT_EQ(bar.Max(), 500);
    EXPECT_EQ(bar.Position(), 42);
    EXPECT_EQ(view.range_max, 500);
  }
}

TEST(ProgressBar, SameMaximumAgainChangesNothing) {
  RecordingBackend view;
  TProgressBar bar(view);
  bar.SetMax(100);
  EXPECT_EQ(view.range_changes, 0);
  bar.SetMax(0);
  bar.SetMax(0);
  EXPECT_EQ(view.range_changes, 1);
  EXPECT_EQ(bar.Max(), 0);
}

// Positions are stored as given, outside the range too; the view clamps.
TEST(ProgressBar, PositionStoredUnchecked) {
  RecordingBackend view;
  TProgressBar bar(view);
  for (std::int32_t value : {0, 100, 101, INT32_MAX, -1, INT32_MIN}) {
    bar.SetPosition(value);
    EXPECT_EQ(bar.Position(), value);
    EXPECT_EQ(view.position, value);
  }
}

TEST(ProgressBar, HiddenUntilShownAndStaysShown) {
  RecordingBackend view;
  TProgressBar bar(view);
  EXPECT_FALSE(bar.Visible());
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetPosition(7);  // a hidden bar takes positions all the same
  bar.Show();
  bar.Show();
  EXPECT_TRUE(bar.Visible());
  EXPECT_TRUE(view.bar_shown);
  EXPECT_EQ(bar.Position(), 7);
}

// Work counts are 64-bit; the bar takes their low 32 bits as a signed number.
TEST(ProgressBar, WorkCountToPosition) {
  struct Row {
    std::int64_t count;
    std::int32_t position;
  } rows[] = {
      {0, 0},
      {70000, 70000},
      {(std::int64_t{1} << 32) + 5, 5},
      {std::int64_t{1} << 31, INT32_MIN},
      {(std::int64_t{1} << 31) - 1, INT32_MAX},
      {(std::int64_t{1} << 32) - 1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(LowSigned32(row.count), row.position);
  }
}

}  // namespace
}  // namespace versao
