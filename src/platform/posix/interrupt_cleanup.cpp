#include "platform/interrupt_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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

}  // namespace versao
