// The progress line of "versao-tool fetch" on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace versao {

// "[##########..........]  50%  15.0 of 30.0 MiB  120.5 MiB/s"; without a
// known total (below 0) only the amount and the speed.
std::string ProgressLine(std::int64_t done, std::int64_t total, double seconds);

// Redraws the line on stderr at most every `interval`; cheap to call for
// every block.
class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressDisplay(std::int64_t total, Clock::duration interval);
  void Update(std::int64_t done) {
    if (Clock::now() >= next_) Draw(done);
  }
  // The last state, and the end of the line.
  void Finish(std::int64_t done);

 private:
  void Draw(std::int64_t done);

  std::int64_t total_;
  Clock::duration interval_;
  Clock::time_point start_;
  Clock::time_point next_;
};

}  // namespace versao
