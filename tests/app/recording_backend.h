// A window backend that records what the window would show and lets a test
// play the window system's part (activations, close requests).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/window_backend.h"

namespace versao::testing {

struct RecordedBox {
  std::string title;
  std::string text;
  BoxIcon icon;
};

class RecordingBackend : public WindowBackend {
 public:
  std::string title;
  std::string caption;
  std::vector<std::string> captions;
  std::vector<RecordedBox> boxes;
  WindowEvents* events = nullptr;
  bool bar_shown = false;
  std::int32_t range_min = 0, range_max = 100, position = 0;
  int range_changes = 0, position_changes = 0;
  int pending_processed = 0;
  int close_requests = 0;  // queued, taken by the next ProcessPending
  int terminations = 0;    // posted, taken by the loop
  bool destroyed = false;
  // Called when a box is shown, as the user's action while it is open.
  std::function<void()> while_box_open;

  void SetApplicationTitle(const std::string& t) override { title = t; }
  void CreateMainWindow(const std::string& c, WindowEvents& e) override {
    caption = c;
    events = &e;
  }
  void ShowMainWindow() override {
    if (events) events->Activated();
  }
  void SetCaption(const std::string& text) override {
    caption = text;
    captions.push_back(text);
  }
  bool ProcessPending() override {
    ++pending_processed;
    if (close_requests == 0) return false;
    --close_requests;
    return true;
  }
  bool HandleOneEvent() override {
    if (terminations > 0) {
      --terminations;
      return true;
    }
    if (close_requests > 0) {
      --close_requests;
      return true;
    }
    return false;
  }
  void ShowBox(const std::string& t, const std::string& text, BoxIcon icon) override {
    boxes.push_back({t, text, icon});
    if (while_box_open) while_box_open();
    // Closing the box hands the activation back to the window.
    if (events) events->Activated();
  }
  void PostTermination() override { ++terminations; }
  void DestroyWindows() override { destroyed = true; }
  void ShowBar() override { bar_shown = true; }
  void SetBarRange(std::int32_t min, std::int32_t max) override {
    range_min = min;
    range_max = max;
    ++range_changes;
  }
  void SetBarPosition(std::int32_t p) override {
    position = p;
    ++position_changes;
  }
};

}  // namespace versao::testing
