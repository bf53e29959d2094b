// The status line that the maker's tool keeps on a terminal while it waits
// on a server or works on a long local step: a transfer's progress, or how
// long the server has been silent and when the wait gives up. Without a
// terminal (CI, a log file) the same news comes as a line every 10 s.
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
  // Where the lines go without a terminal (one call per line, no line
  // break); a progress line of the run (line_output.h) unless a test reads
  // them.
  using LineOutput = std::function<void(const std::string& line)>;
  using Clock = std::chrono::steady_clock;
  using ClockFunction = std::function<Clock::time_point()>;
  static constexpr auto kLineInterval = std::chrono::seconds(10);

  // Draws the line on the terminal when `terminal` (stderr is one), else
  // writes a line every kLineInterval of a step. `give_up_after` is the
  // time-out of each wait, as the line tells it.
  WaitDisplay(bool terminal, std::chrono::milliseconds give_up_after, Output output = nullptr,
              ClockFunction clock = Clock::now, LineOutput lines = nullptr);
  // The give-up time of the connection's own waits: its wait for a reply,
  // as the command merged it (MergeTimeouts, server/connection_profile.h).
  WaitDisplay(bool terminal, const FtpTimeouts& timeouts, Output output = nullptr);
  ~WaitDisplay();
  WaitDisplay(const WaitDisplay&) = delete;
  WaitDisplay& operator=(const WaitDisplay&) = delete;

  // A new step: `what` names it, `total` is its size in bytes (below 0: no
  // transfer, only waits).
  void Begin(const std::string& what, std::int64_t total = -1);
  // A step on this computer (packing, patching): no server to wait for,
  // only the time it has taken so far, written to a log (not drawn on a
  // terminal, where the step's own lines show it moving).
  void BeginLocal(const std::string& what);
  // Bytes of the transfer so far; the server is not silent.
  void Progress(std::int64_t done);
  // The step is over: the line goes.
  void End();

  // What the display's own thread does four times a second: draws, or
  // writes the line that is due. A test with its own clock calls it.
  void Tick();

 private:
  void Run();
  void Draw(Clock::time_point now);
  void WriteLineIfDue(Clock::time_point now);
  // The news of the step at `now`; empty when there is none to show.
  std::string Status(Clock::time_point now) const;

  const bool terminal_;
  const std::chrono::milliseconds give_up_after_;
  const Output output_;
  const ClockFunction clock_;
  const LineOutput lines_;
  bool local_ = false;
  Clock::time_point last_line_;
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
