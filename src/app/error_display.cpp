/*
 * Turns a failure into box text by following the chain of wrapped failures to its end and applying
 * the period rule to the message chosen.
 */
#include "app/error_display.h"

#include "platform/failures.h"

namespace versao {

// "Falha" and "Falha:" gain a period; "Falha!" does not, as "!" (0x21) is below "." (0x2E).
std::string WithClosingPeriod(std::string text) {
  // Compared as a byte: a UTF-8 letter's last byte is above "." as well.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::optional<std::string> ErrorDisplayText(const std::exception& failure) {
  if (dynamic_cast<const EAbort*>(&failure) != nullptr) return std::nullopt;
  const auto* outer = dynamic_cast<const Exception*>(&failure);
  if (outer == nullptr) return WithClosingPeriod(failure.what());
  const Exception* innermost = outer;
  while (innermost->Inner() != nullptr) innermost = innermost->Inner();
  const std::string& text = innermost->Message().empty() ? outer->Message() : innermost->Message();
  return WithClosingPeriod(text);
}

}  // namespace versao
