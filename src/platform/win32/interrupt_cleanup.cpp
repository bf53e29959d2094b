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

namespace {

// The system runs the handler on a thread of its own, where the wake
// function may run as it is.
std::function<void()> g_catch_wake;
std::atomic<int> g_caught_events{0};
std::atomic<bool> g_catching{false};
std::atomic<bool> g_caught{false};
HANDLE g_woken = nullptr;

BOOL WINAPI OnCatchEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The second one goes on to the default handler, which ends the program.
  if (!g_catching || g_caught_events.fetch_add(1) > 0) return FALSE;
  g_caught = true;
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    wake = g_catch_wake;
  }
  if (wake) wake();
  SetEvent(g_woken);
  return TRUE;
}

}  // namespace

CatchInterrupt::CatchInterrupt(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_catch_wake = std::move(wake);
  }
  g_caught_events = 0;
  g_caught = false;
  g_woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_catching = true;
  SetConsoleCtrlHandler(OnCatchEvent, TRUE);
}

CatchInterrupt::~CatchInterrupt() {
  SetConsoleCtrlHandler(OnCatchEvent, FALSE);
  g_catching = false;
  if (g_caught_events > 0) WaitForSingleObject(g_woken, INFINITE);
  CloseHandle(g_woken);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_catch_wake = nullptr;
}

bool CatchInterrupt::Interrupted() {
  return g_caught;
}

bool CatchInterrupt::Active() {
  return g_catching;
}

void CatchInterrupt::EndAsInterrupted() {
  // What a console program ended by Ctrl+C exits with.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace versao
