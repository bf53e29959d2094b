// The window toolkit as the program needs it: one main window with a caption
// and a bar along its bottom edge, modal boxes, and a message loop. Win32
// draws real windows; the terminal stand-in writes to stderr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/progress_bar.h"

namespace versao {

// Events that the backend reports from inside its own event handling.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The main window became the application's focused window.
  virtual void Activated() = 0;
};

enum class BoxIcon { kNone, kError };

class WindowBackend : public ProgressBarView {
 public:
  // Design size of the client area at 96 dots per inch; the backend scales it.
  static constexpr int kClientWidth = 432;
  static constexpr int kClientHeight = 17;

  virtual void SetApplicationTitle(const std::string& title) = 0;
  // Creates the main window hidden, with a hidden bar along its bottom edge.
  virtual void CreateMainWindow(const std::string& caption, WindowEvents& events) = 0;
  // Shows it in the state the process was started with; may report Activated.
  virtual void ShowMainWindow() = 0;
  virtual void SetCaption(const std::string& text) = 0;
  // Handles every queued event without waiting. True when it took a
  // termination request.
  virtual bool ProcessPending() = 0;
  // Waits for one event and handles it. True when it was a termination request.
  virtual bool HandleOneEvent() = 0;
  virtual void ShowBox(const std::string& title, const std::string& text, BoxIcon icon) = 0;
  // Queues a termination request and returns at once.
  virtual void PostTermination() = 0;
  virtual void DestroyWindows() = 0;
};

// The backend of this platform.
std::unique_ptr<WindowBackend> CreateWindowBackend();

}  // namespace versao
