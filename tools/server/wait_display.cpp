#include "tools/server/wait_display.h"

#include <cstdio>

#include "platform/text.h"
#include "tools/server/fetch_progress.h"

namespace versao {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Shorter pauses between blocks are no silence worth a word.
constexpr auto kSilenceShown = std::chrono::seconds(2);

void ToStandardError(const std::string& bytes) {
  std::fputs(bytes.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string SilenceLine(const std::string& what, int silent_seconds, int give_up_seconds) {
  return what + ": waiting for the server, " + std::to_string(silent_seconds) +
         " s (gives up after " + std::to_string(give_up_seconds) + " s)";
}

WaitDisplay::WaitDisplay(bool enabled, std::chrono::milliseconds give_up_after, Output output)
    : enabled_(enabled),
      give_up_after_(give_up_after),
      output_(output ? std::move(output) : Output(ToStandardError)) {
  if (enabled_) thread_ = std::thread([this] { Run(); });
}

WaitDisplay::WaitDisplay(bool enabled, const FtpTimeouts& timeouts, Output output)
    : WaitDisplay(enabled, std::chrono::milliseconds(timeouts.read_ms), std::move(output)) {}

WaitDisplay::~WaitDisplay() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WaitDisplay::Begin(const std::string& what, std::int64_t total) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = true;
  // Names on the line may come from a server's listing.
  what_ = ForTerminal(what);
  total_ = total;
  done_ = 0;
  started_ = last_news_ = Clock::now();
}

void WaitDisplay::Progress(std::int64_t done) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = done;
  last_news_ = Clock::now();
}

void WaitDisplay::End() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  if (drawn_) output_("\r\x1b[K");
  drawn_ = false;
}

void WaitDisplay::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, kRedrawInterval);
    if (!stop_ && active_) Draw(Clock::now());
  }
  if (drawn_) output_("\r\x1b[K");
}

void WaitDisplay::Draw(Clock::time_point now) {
  std::string line;
  if (now - last_news_ >= kSilenceShown) {
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - last_news_);
    const auto give_up = std::chrono::duration_cast<std::chrono::seconds>(give_up_after_);
    line = SilenceLine(what_, static_cast<int>(silent.count()), static_cast<int>(give_up.count()));
  } else if (total_ >= 0) {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    line = what_ + " " + ProgressLine(done_, total_, seconds);
  } else {
    return;
  }
  output_("\r" + line + "\x1b[K");
  drawn_ = true;
}

}  // namespace versao
