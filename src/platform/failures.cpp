#include "platform/failures.h"

#include "platform/system_message.h"

namespace versao {

std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args) {
  static const std::string kPlaceholder = "%s";
  std::string text;
  auto next = args.begin();
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = pattern.find(kPlaceholder, at);
    // A placeholder without an argument stays as it is, so a short list
    // shows up in the text instead of vanishing.
    if (found == std::string::npos || next == args.end()) break;
    text.append(pattern, at, found - at);
    // Arguments are inserted, never scanned again: a "%s" inside one stays.
    text += *next++;
    at = found + kPlaceholder.size();
  }
  text.append(pattern, at, std::string::npos);
  return text;
}

std::string SystemErrorText(int code) {
  std::string message = SystemMessage(code);
  // The texts go inside sentences of our own ("Cannot open file "%s". %s"),
  // which bring their own ending.
  while (!message.empty() &&
         (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
          message.back() == '\n' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) {
    // Appended in two steps: GCC 12 at -O3 warns wrongly on the one-line form.
    message = "System error ";
    message += std::to_string(code);
  }
  return message;
}

}  // namespace versao
