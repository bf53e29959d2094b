/*
 * Holds the bar's range and position and stores each changed value before telling the view, so
 * repeating a value costs no redraw.
 */
#include "app/progress_bar.h"

#include "platform/failures.h"

namespace versao {

void TProgressBar::Show() {
  if (visible_) return;
  visible_ = true;
  view_.ShowBar();
}

void TProgressBar::SetMax(std::int32_t value) {
  if (value < min_) {
    throw EInvalidOperation(FormatText("%s property out of range", {"TProgressBar"}));
  }
  if (value == max_) return;
  max_ = value;
  view_.SetBarRange(min_, max_);
}

void TProgressBar::SetPosition(std::int32_t value) {
  if (value == position_) return;
  position_ = value;
  view_.SetBarPosition(position_);
}

}  // namespace versao
