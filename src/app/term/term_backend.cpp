// The terminal stand-in for the update window: everything the window would
// show goes to stderr, and a box waits for Enter, and the open window for a
// close, only when someone at a terminal can give them. SIGINT is the close
// request; SIGTERM keeps its default and ends the process at once, as a kill
// does, wherever the run is (the folder is as a kill leaves it).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/window_backend.h"
#include "platform/text.h"

namespace versao {

namespace {

volatile std::sig_atomic_t close_requests = 0;

void OnCloseSignal(int) {
  close_requests = close_requests + 1;
}

class TermBackend : public WindowBackend {
 public:
  TermBackend() : tty_(isatty(STDERR_FILENO) != 0) {
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
  }

  void SetApplicationTitle(const std::string& title) override { title_ = title; }

  void CreateMainWindow(const std::string& caption, WindowEvents& events) override {
    caption_ = caption;
    events_ = &events;
  }

  void ShowMainWindow() override {
    Say("janela: " + caption_);
    if (events_ != nullptr) events_->Activated();
  }

  void SetCaption(const std::string& text) override {
    caption_ = text;
    Say("janela: " + caption_);
  }

  bool ProcessPending() override { return TakeCloseRequest(); }

  bool HandleOneEvent() override {
    if (!quit_posted_ && close_requests == 0) {
      // The window stays open until its user closes it. Without a terminal on
      // stdin nobody can, so it closes at once, as a run from a script must.
      if (!isatty(STDIN_FILENO)) return true;
      Say("(Ctrl+C fecha a janela)");
      WaitForCloseOrQuit();
    }
    if (quit_posted_) {
      quit_posted_ = false;
      return true;
    }
    return TakeCloseRequest();
  }

  void ShowBox(const std::string& title, const std::string& text, BoxIcon icon) override {
    std::string body = text;
    for (char& c : body) {
      if (c == '\r') c = '\n';
    }
    // Box texts carry what the server said.
    Say("[" + title + "]" + (icon == BoxIcon::kError ? " erro:" : "") + "\n" + ForTerminal(body));
    if (isatty(STDIN_FILENO)) {
      std::cerr << "(Enter para continuar)" << std::flush;
      std::string ignored;
      std::getline(std::cin, ignored);
    }
  }

  void PostTermination() override { quit_posted_ = true; }

  void DestroyWindows() override { EndBarLine(); }

  // A bar is drawn once it has its range, not before: the position it
  // holds from an earlier download would show as a stale percent.
  void ShowBar() override { bar_visible_ = true; }

  // A new range starts a new download, which starts at its beginning.
  void SetBarRange(std::int32_t min, std::int32_t max) override {
    min_ = min;
    max_ = max;
    position_ = min;
    DrawBar(true);
  }

  void SetBarPosition(std::int32_t position) override {
    position_ = position;
    DrawBar(false);
  }

 private:
  // Signals stay blocked between the test and the wait, so that a close
  // request cannot slip in unseen.
  void WaitForCloseOrQuit() {
    sigset_t close_signals, previous;
    sigemptyset(&close_signals);
    sigaddset(&close_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &close_signals, &previous);
    while (!quit_posted_ && close_requests == 0) sigsuspend(&previous);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }

  bool TakeCloseRequest() {
    if (close_requests == 0) return false;
    close_requests = close_requests - 1;
    return true;
  }

  void Say(const std::string& line) {
    EndBarLine();
    std::cerr << line << std::endl;
  }

  void EndBarLine() {
    if (bar_on_line_) std::cerr << '\n';
    bar_on_line_ = false;
  }

  // Called on every block of a download: it draws only when the shown percent
  // changes, and on a terminal at most a few times a second.
  void DrawBar(bool always) {
    if (!bar_visible_) return;
    const std::int64_t span = static_cast<std::int64_t>(max_) - min_;
    std::int64_t clamped = position_ < min_ ? min_ : (position_ > max_ ? max_ : position_);
    const int percent = span <= 0 ? 100 : static_cast<int>((clamped - min_) * 100 / span);
    if (!always && percent == shown_percent_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!always && percent != 100 && now - last_draw_ < std::chrono::milliseconds(200)) return;
    if (!tty_ && !always && percent / 10 == shown_percent_ / 10 && percent != 100) return;
    shown_percent_ = percent;
    last_draw_ = now;
    const int filled = percent * 30 / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(30 - filled, '.') + "] " +
                       std::to_string(percent) + "%";
    if (tty_) {
      std::cerr << '\r' << line << std::flush;
      bar_on_line_ = true;
    } else {
      std::cerr << line << '\n';
    }
  }

  const bool tty_;
  std::string title_;
  std::string caption_;
  WindowEvents* events_ = nullptr;
  bool quit_posted_ = false;
  bool bar_visible_ = false;
  bool bar_on_line_ = false;
  std::int32_t min_ = 0;
  std::int32_t max_ = 100;
  std::int32_t position_ = 0;
  int shown_percent_ = -1;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace

std::unique_ptr<WindowBackend> CreateWindowBackend() {
  return std::make_unique<TermBackend>();
}

}  // namespace versao
