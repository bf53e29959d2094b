/*
 * Ends a transfer that moves too little within a time window. NextWait, called before a wait, and
 * Moved, called after bytes arrive, both go through Judge, which throws or opens the next window.
 * The first Moved starts the clock; a window of 0 or less turns the check off.
 */
#include "server/ftp/transfer_floor.h"

#include <algorithm>

#include "server/ftp/ftp_failures.h"

namespace versao {

TransferFloor::TransferFloor(const FtpTimeouts& timeouts, Clock clock)
    : clock_(std::move(clock)),
      window_(timeouts.floor_window_ms),
      floor_bytes_(static_cast<std::size_t>(std::max(timeouts.floor_bytes, 0))) {}

void TransferFloor::Judge(std::chrono::steady_clock::time_point now) {
  if (!started_ || now < window_end_) return;
  if (moved_ < floor_bytes_) {
    throw EIdTransferStalled(static_cast<int>(floor_bytes_), static_cast<int>(window_.count()));
  }
  // Counted from now, so a late call meets no window that is already over: with 5000 ms windows,
  // one due at 5000 but judged at 5200 is followed by one ending at 10200.
  window_end_ = now + window_;
  moved_ = 0;
}

std::chrono::milliseconds TransferFloor::NextWait(std::chrono::milliseconds single_wait) {
  if (!started_ || window_.count() <= 0) return single_wait;
  const auto now = clock_();
  Judge(now);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(window_end_ - now);
  // A single wait without limit (0 or less) is bounded by the window too.
  if (single_wait.count() <= 0 || left < single_wait) {
    return std::max(left, std::chrono::milliseconds(1));
  }
  return single_wait;
}

void TransferFloor::Moved(std::size_t bytes) {
  if (window_.count() <= 0) return;
  const auto now = clock_();
  if (!started_) {
    started_ = true;
    window_end_ = now + window_;
  }
  // Added before judging, so a block that arrives late still counts for the window it closes.
  moved_ += bytes;
  Judge(now);
}

bool TransferFloor::WindowEnded() {
  return started_ && window_.count() > 0 && clock_() >= window_end_;
}

}  // namespace versao
