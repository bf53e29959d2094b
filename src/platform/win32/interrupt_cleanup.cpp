#include "platform/interrupt_cleanup.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace versao {

namespace {

// The handler runs on a thread the system starts; the main thread holds the
// file open without delete sharing, so only the main thread can remove it.
constexpr DWORD kReleaseWaitMs = 5000;

std::mutex g_mutex;
std::function<void()> g_wake;
HANDLE g_released = nullptr;
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  g_interrupted = true;
  HANDLE released = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_wake) g_wake();
    released = g_released;
  }
  if (released != nullptr) WaitForSingleObject(released, kReleaseWaitMs);
  // The default handler ends the program.
  return FALSE;
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::string&, std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_wake = std::move(wake);
  g_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_wake = nullptr;
  if (g_released != nullptr) SetEvent(g_released);
  // The handler stays: an interruption after this has nothing to remove and
  // ends the program at once.
}

bool RemoveOnInterrupt::Interrupted() {
  return g_interrupted;
}

}  // namespace versao
