#include "platform/failures.h"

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

}  // namespace versao
