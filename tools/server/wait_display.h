// The status line that the maker's tool keeps on a terminal while it waits
// on a server: a transfer's progress, or how long the server has been
// silent and when the wait gives up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/ftp/ftp_timeouts.h"

namespace versao {

// "kestrunen.exe: waiting for the server, 12 s (gives up after 120 s)".
std::string SilenceLine(const std::string& what, int silent_seconds, int give_up_seconds);

class WaitDisplay {
 public:
  // Where the line's bytes go, control sequences of its own included;
  // stderr unless a test reads them.
  using Output = std::function<void(const std::string& bytes)>;

  // Shows nothing unless `enabled` (stderr is a terminal). `give_up_after`
  // is the time-out of each wait, as the line tells it.
  WaitDisplay(bool enabled, std::chrono::milliseconds give_up_after, Output output = nullptr);
  // The give-up time of the connection's own waits: its wait for a reply,
  // as the command merged it (MergeTimeouts, server/connection_profile.h).
  WaitDisplay(bool enabled, const FtpTimeouts& timeouts, Output output = nullptr);
  ~WaitDisplay();
  WaitDisplay(const WaitDisplay&) = delete;
  WaitDisplay& operator=(const WaitDisplay&) = delete;

  // A new step: `what` names it, `total` is its size in bytes (below 0: no
  // transfer, only waits).
  void Begin(const std::string& what, std::int64_t total = -1);
  // Bytes of the transfer so far; the server is not silent.
  void Progress(std::int64_t done);
  // The step is over: the line goes.
  void End();

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void Draw(Clock::time_point now);

  const bool enabled_;
  const std::chrono::milliseconds give_up_after_;
  const Output output_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool active_ = false;
  bool drawn_ = false;
  std::string what_;
  std::int64_t total_ = -1;
  std::int64_t done_ = 0;
  Clock::time_point started_;
  Clock::time_point last_news_;
  std::thread thread_;
};

}  // namespace versao
