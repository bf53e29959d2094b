/*
 * Formats and redraws the one-line progress report of a transfer. The display keeps its start time
 * for the average speed and the moment from which the next redraw is allowed; drawing moves that
 * moment on, while finishing draws regardless of it.
 */
#include "tools/server/fetch_progress.h"

#include <cstdio>

namespace versao {

namespace {

constexpr int kBarWidth = 24;
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

// The speed is the average since the start. With 15 of 30 MiB done the fraction is 0.5, which
// fills 12 of the 24 cells and prints 50%.
std::string ProgressLine(std::int64_t done, std::int64_t total, double seconds) {
  const double speed = seconds > 0 ? static_cast<double>(done) / kMiB / seconds : 0.0;
  char text[160];
  if (total > 0) {
    // Caps the bar at full when more arrives than was announced; filled would otherwise exceed the
    // width.
    const double fraction = done >= total ? 1.0 : static_cast<double>(done) / total;
    char bar[kBarWidth + 1];
    const int filled = static_cast<int>(fraction * kBarWidth);
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::snprintf(text, sizeof text, "[%s] %3d%%  %.1f of %.1f MiB  %.1f MiB/s", bar,
                  static_cast<int>(fraction * 100), done / kMiB, total / kMiB, speed);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB  %.1f MiB/s", done / kMiB, speed);
  }
  return text;
}

// The next redraw is due at the start itself, so the first update draws at once.
ProgressDisplay::ProgressDisplay(std::int64_t total, Clock::duration interval)
    : total_(total), interval_(interval), start_(Clock::now()), next_(start_) {}

void ProgressDisplay::Finish(std::int64_t done) {
  Draw(done);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ProgressDisplay::Draw(std::int64_t done) {
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // "\r" and the erase to the end of the line keep it on one line.
  std::fprintf(stderr, "\r%s\x1b[K", ProgressLine(done, total_, seconds).c_str());
  std::fflush(stderr);
  next_ = now + interval_;
}

}  // namespace versao
