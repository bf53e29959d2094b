#include "app/application.h"

#include "app/error_display.h"

namespace versao {

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  backend_.SetApplicationTitle(title);
}

void TApplication::Run() {
  backend_.ShowMainWindow();
  // A close request taken while the update run processed events has set the
  // flag already: the program then ends as soon as the run returns.
  while (!terminated_) {
    if (backend_.HandleOneEvent()) terminated_ = true;
  }
}

void TApplication::ProcessMessages() {
  if (backend_.ProcessPending()) terminated_ = true;
}

void TApplication::Terminate() {
  backend_.PostTermination();
}

void TApplication::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& failure) {
    ShowException(failure);
  }
}

void TApplication::ShowException(const std::exception& failure) {
  const auto text = ErrorDisplayText(failure);
  if (text) backend_.ShowBox(title_, *text, BoxIcon::kError);
}

void TApplication::ShowMessage(const std::string& text) {
  backend_.ShowBox(title_, text, BoxIcon::kNone);
}

}  // namespace versao
