#include <string.h>

#include "platform/failures.h"

namespace versao {

namespace {

// strerror_r comes in two kinds; overloads pick the one this C library has.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) {
  return result;
}

}  // namespace

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  const char* text = ErrorText(::strerror_r(code, buffer, sizeof buffer), buffer);
  std::string message = text ? text : "Unknown error " + std::to_string(code);
  // The texts go inside sentences of our own ("Cannot open file "%s". %s"),
  // which bring their own ending.
  while (!message.empty() &&
         (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
          message.back() == '\n' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

}  // namespace versao
