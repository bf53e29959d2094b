// The least a reply or a transfer must move once it has begun: at least
// FtpTimeouts::floor_bytes in every window of floor_window_ms, counted from
// its first byte. Silence before the first byte is the single waits' matter.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "server/ftp/ftp_timeouts.h"

namespace versao {

class TransferFloor {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TransferFloor(const FtpTimeouts& timeouts, Clock clock = std::chrono::steady_clock::now);

  // The longest the next wait may take: `single_wait`, or less when the
  // current window ends sooner. Fails with EIdTransferStalled when a window
  // has ended short.
  std::chrono::milliseconds NextWait(std::chrono::milliseconds single_wait);
  // Counts bytes that arrived; fails with EIdTransferStalled when they end
  // a window that stayed short.
  void Moved(std::size_t bytes);
  // After a wait of NextWait's length ran out: true when it was the window
  // that ended (and the transfer is judged again by NextWait), false when it
  // was the single wait's own time-out.
  bool WindowEnded();

 private:
  void Judge(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::chrono::milliseconds window_;
  std::size_t floor_bytes_;
  bool started_ = false;
  std::chrono::steady_clock::time_point window_end_{};
  std::size_t moved_ = 0;
};

}  // namespace versao
