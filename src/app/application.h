// The application object: title, event processing, termination, and the
// error display for failures that leave an event handler.
#pragma once

#include <functional>
#include <string>

#include "app/window_backend.h"

namespace versao {

class TApplication {
 public:
  explicit TApplication(WindowBackend& backend) : backend_(backend) {}

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // Shows the main window and takes events until a termination request.
  void Run();
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Runs an event handler; a failure that leaves it goes to the error display.
  void HandleEvent(const std::function<void()>& handler);
  void ShowException(const std::exception& failure);
  // The plain message box: application title, no icon, one OK.
  void ShowMessage(const std::string& text);

 private:
  WindowBackend& backend_;
  std::string title_;
  bool terminated_ = false;
};

}  // namespace versao
