// The update window's progress bar (`ProgressBar1`). The range and position
// rules live here so that every window backend fails and shows alike.
#pragma once

#include <cstdint>

namespace versao {

// Where a bar is drawn. Each call is made only when what it shows changes.
class ProgressBarView {
 public:
  virtual ~ProgressBarView() = default;
  virtual void ShowBar() = 0;
  virtual void SetBarRange(std::int32_t min, std::int32_t max) = 0;
  virtual void SetBarPosition(std::int32_t position) = 0;
};

class TProgressBar {
 public:
  explicit TProgressBar(ProgressBarView& view) : view_(view) {}

  bool Visible() const { return visible_; }
  std::int32_t Min() const { return min_; }
  std::int32_t Max() const { return max_; }
  std::int32_t Position() const { return position_; }

  // Nothing hides the bar again once it is shown.
  void Show();
  // Fails with EInvalidOperation "TProgressBar property out of range" for a
  // value below the minimum, leaving range and position as they were.
  void SetMax(std::int32_t value);
  // Stored unchecked; the view shows it clamped to the range.
  void SetPosition(std::int32_t value);

 private:
  ProgressBarView& view_;
  bool visible_ = false;
  std::int32_t min_ = 0;
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
};

}  // namespace versao
