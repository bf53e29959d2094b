// The text of the error box for a failure that leaves an event handler.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace versao {

// Nothing for the silent EAbort. Otherwise the message of the innermost
// wrapped failure (the outer one's when that is empty), with "." appended when its last character's
// code is above that of ".".
std::optional<std::string> ErrorDisplayText(const std::exception& failure);

// The period rule alone.
std::string WithClosingPeriod(std::string text);

}  // namespace versao
