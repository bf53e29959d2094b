/*
 * Ends a transfer whose average since its first byte is too low. Moved adds to a running total
 * that pushes Deadline later, and NextWait cuts waits to that moment. Unlike a window, the total
 * is never reset, so a fast start earns time for a slow stretch.
 */
#include "server/ftp/transfer_rate.h"

#include <algorithm>

#include "server/ftp/ftp_failures.h"

namespace versao {

TransferRate::TransferRate(const FtpTimeouts& timeouts, Clock clock)
    : clock_(std::move(clock)),
      bytes_per_second_(timeouts.rate_bytes_per_second),
      grace_(timeouts.rate_grace_ms) {}

// Needs a rate above 0, as it divides by it. At 1000 bytes per second with 30000 ms of grace,
// 10000 bytes still give 30 s, and 60000 bytes give 60 s.
std::chrono::steady_clock::time_point TransferRate::Deadline() const {
  // moved_ bytes are enough up to moved_ / rate seconds from the first byte.
  const auto enough = std::chrono::milliseconds(
      static_cast<std::int64_t>(moved_ * 1000 / static_cast<std::uint64_t>(bytes_per_second_)));
  return first_ + std::max(grace_, enough);
}

void TransferRate::Judge(std::chrono::steady_clock::time_point now) {
  // The order matters: started_ is set only when Bounded() holds, so testing it first keeps
  // Deadline from dividing by zero.
  if (!started_ || now <= Deadline()) return;
  throw EIdTransferTooSlow(static_cast<int>(bytes_per_second_), static_cast<int>(grace_.count()));
}

std::chrono::milliseconds TransferRate::NextWait(std::chrono::milliseconds single_wait) {
  if (!started_ || !Bounded()) return single_wait;
  const auto now = clock_();
  Judge(now);
  // Exactly at the deadline Judge still passes and nothing is left; 1 ms is returned because 0
  // would mean no limit.
  const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(Deadline() - now),
                             std::chrono::milliseconds(1));
  // A single wait without limit (0 or less) is bounded by this one too.
  return single_wait.count() <= 0 ? left : std::min(left, single_wait);
}

void TransferRate::Moved(std::size_t bytes) {
  if (!Bounded()) return;
  const auto now = clock_();
  if (!started_) {
    started_ = true;
    first_ = now;
  }
  moved_ += bytes;
  Judge(now);
}

bool TransferRate::Due() {
  return started_ && Bounded() && clock_() >= Deadline();
}

}  // namespace versao
