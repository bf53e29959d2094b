/*
 * Keeps a waiting user informed from a thread of its own. The working thread reports through
 * Begin, Progress and End, which only change state under the mutex; the display's thread wakes
 * every 250 ms, and Tick turns that state into a redrawn terminal line or a log line. Status picks
 * the news for both: time so far for a local step, silence once it is long enough, else the
 * transfer's progress. The outputs run with the mutex held, so they must not call back into the
 * display.
 */
#include "tools/server/wait_display.h"

#include <cstdio>

#include "platform/text.h"
#include "tools/server/fetch_progress.h"
#include "tools/support/line_output.h"

namespace versao {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Shorter pauses between blocks are no silence worth a word.
constexpr auto kSilenceShown = std::chrono::seconds(2);

void ToStandardError(const std::string& bytes) {
  std::fputs(bytes.c_str(), stderr);
  std::fflush(stderr);
}

void AsProgressLine(const std::string& line) {
  PrintLine(LineKind::kProgress, line);
}

int Seconds(std::chrono::steady_clock::duration duration) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

std::string SilenceLine(const std::string& what, int silent_seconds, int give_up_seconds) {
  return what + ": waiting for the server, " + std::to_string(silent_seconds) +
         " s (gives up after " + std::to_string(give_up_seconds) + " s)";
}

WaitDisplay::WaitDisplay(bool terminal, std::chrono::milliseconds give_up_after, Output output,
                         ClockFunction clock, LineOutput lines)
    : terminal_(terminal),
      give_up_after_(give_up_after),
      output_(output ? std::move(output) : Output(ToStandardError)),
      clock_(clock ? std::move(clock) : ClockFunction(Clock::now)),
      lines_(lines ? std::move(lines) : LineOutput(AsProgressLine)) {
  // Started last, when every member that Run reads has its value.
  thread_ = std::thread([this] { Run(); });
}

WaitDisplay::WaitDisplay(bool terminal, const FtpTimeouts& timeouts, Output output)
    : WaitDisplay(terminal, std::chrono::milliseconds(timeouts.read_ms), std::move(output)) {}

WaitDisplay::~WaitDisplay() {
  {
    // Set under the mutex, so Run sees it at its next look at the loop condition; the join then
    // keeps the members alive until the thread has left them.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WaitDisplay::Begin(const std::string& what, std::int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = true;
  local_ = false;
  // Names on the line may come from a server's listing.
  what_ = ForTerminal(what);
  total_ = total;
  done_ = 0;
  // Starting last_line_ here too means a log gets its first line ten seconds into the step, and a
  // shorter step writes none.
  started_ = last_news_ = last_line_ = clock_();
}

void WaitDisplay::BeginLocal(const std::string& what) {
  Begin(what);
  // Begin has released the mutex by now; it is not recursive, so Begin cannot be called with it
  // held.
  std::lock_guard<std::mutex> lock(mutex_);
  local_ = true;
}

void WaitDisplay::Progress(std::int64_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = done;
  last_news_ = clock_();
}

void WaitDisplay::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  // Back to the first column and erase to the end of the line, so that the next output starts on a
  // clean one.
  if (drawn_) output_("\r\x1b[K");
  drawn_ = false;
}

void WaitDisplay::Tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_ || !active_) return;
  if (terminal_) {
    // A local step prints its own lines as it goes, which a status line
    // drawn over them would garble: only a log gets its time.
    if (!local_) Draw(clock_());
  } else {
    WriteLineIfDue(clock_());
  }
}

void WaitDisplay::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, kRedrawInterval);
    // Tick takes the mutex itself, so it has to be free here.
    lock.unlock();
    Tick();
    lock.lock();
  }
  if (drawn_) output_("\r\x1b[K");
}

std::string WaitDisplay::Status(Clock::time_point now) const {
  if (local_) return what_ + ", " + std::to_string(Seconds(now - started_)) + " s so far";
  // With a time-out of 120 s and the last bytes 12 s ago this gives "12 s (gives up after 120 s)";
  // at 1 s of silence the progress line stays.
  if (now - last_news_ >= kSilenceShown) {
    const auto give_up = std::chrono::duration_cast<std::chrono::seconds>(give_up_after_);
    return SilenceLine(what_, Seconds(now - last_news_), static_cast<int>(give_up.count()));
  }
  if (total_ >= 0) {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    return what_ + " " + ProgressLine(done_, total_, seconds);
  }
  return std::string();
}

void WaitDisplay::Draw(Clock::time_point now) {
  const std::string line = Status(now);
  if (line.empty()) return;
  // The erase comes after the text, which removes the tail of a longer line drawn before.
  output_("\r" + line + "\x1b[K");
  drawn_ = true;
}

// A log keeps every line: one per interval, not four a second.
void WaitDisplay::WriteLineIfDue(Clock::time_point now) {
  if (now - last_line_ < kLineInterval) return;
  last_line_ = now;
  std::string line = Status(now);
  // Status has nothing for a step without a size whose server was heard from under two seconds
  // ago; a log still gets a line then, to show that the run is alive.
  if (line.empty()) line = what_ + ", " + std::to_string(Seconds(now - started_)) + " s so far";
  lines_(line);
}

}  // namespace versao
