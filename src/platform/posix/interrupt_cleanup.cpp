#include "platform/interrupt_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace versao {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler may touch: plain memory, set before it is installed.
char g_path[4096];
volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int signal_number) {
  g_interrupted = 1;
  // unlink, signal and raise are async-signal-safe; the default action of
  // the signal then ends the program as it would have without this.
  if (g_path[0] != '\0') ::unlink(g_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path, std::function<void()>) {
  const std::size_t length = std::min(path.size(), sizeof g_path - 1);
  std::memcpy(g_path, path.data(), length);
  g_path[length] = '\0';
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_path[0] = '\0';
}

bool RemoveOnInterrupt::Interrupted() {
  return g_interrupted != 0;
}

namespace {

// A signal handler may only write to a pipe: the thread at its other end
// calls the wake function, which may take locks and stop an io_context.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_caught_signal = 0;
std::atomic<bool> g_catching{false};
struct sigaction g_before_catch[sizeof kSignals / sizeof kSignals[0]];
std::thread g_waker;

void OnCatchSignal(int signal_number) {
  const int saved = errno;
  if (g_caught_signal == 0) {
    g_caught_signal = signal_number;
    const char byte = 'i';
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  }
  // The next one ends the program at once.
  for (int each : kSignals) ::signal(each, SIG_DFL);
  errno = saved;
}

}  // namespace

CatchInterrupt::CatchInterrupt(std::function<void()> wake) {
  if (::pipe(g_pipe) != 0) std::abort();
  for (int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  g_caught_signal = 0;
  g_waker = std::thread([read_end = g_pipe[0], wake = std::move(wake)] {
    char byte = 0;
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    if (byte == 'i' && wake) wake();
  });
  g_catching = true;
  struct sigaction action {};
  action.sa_handler = OnCatchSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &action, &g_before_catch[i]);
  }
}

CatchInterrupt::~CatchInterrupt() {
  if (g_caught_signal == 0) {
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
      ::sigaction(kSignals[i], &g_before_catch[i], nullptr);
    }
  }
  // Ends the waker's read when no interruption came.
  const char byte = 'q';
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  g_waker.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_catching = false;
}

bool CatchInterrupt::Interrupted() {
  return g_caught_signal != 0;
}

bool CatchInterrupt::Active() {
  return g_catching;
}

void CatchInterrupt::EndAsInterrupted() {
  const int signal_number = g_caught_signal != 0 ? g_caught_signal : SIGINT;
  ::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace versao
