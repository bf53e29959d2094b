// The least a transfer must average once it has run a while: after
// FtpTimeouts::rate_grace_ms from its first byte, at least
// rate_bytes_per_second since that byte. The floor (transfer_floor.h) ends a
// transfer that stops; this one ends a drip just above the floor, which
// would otherwise keep a large file coming for hours.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "server/ftp/ftp_timeouts.h"
#include "server/ftp/transfer_floor.h"

namespace versao {

class TransferRate {
 public:
  using Clock = TransferFloor::Clock;

  explicit TransferRate(const FtpTimeouts& timeouts, Clock clock = std::chrono::steady_clock::now);

  // The longest the next wait may take: `single_wait`, or less when the
  // bytes so far stop being enough sooner. Fails with EIdTransferTooSlow
  // when they already are not.
  std::chrono::milliseconds NextWait(std::chrono::milliseconds single_wait);
  // Counts bytes that arrived; fails with EIdTransferTooSlow when the
  // average is short.
  void Moved(std::size_t bytes);
  // After a wait of NextWait's length ran out: true when it was this bound's
  // moment that came (and the transfer is judged again by NextWait).
  bool Due();

 private:
  bool Bounded() const { return bytes_per_second_ > 0 && grace_.count() > 0; }
  // The moment the bytes so far stop being enough.
  std::chrono::steady_clock::time_point Deadline() const;
  void Judge(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::int64_t bytes_per_second_;
  std::chrono::milliseconds grace_;
  bool started_ = false;
  std::chrono::steady_clock::time_point first_{};
  std::uint64_t moved_ = 0;
};

}  // namespace versao
