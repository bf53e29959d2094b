#include "platform/system_message.h"

#include <string.h>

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

std::string SystemMessage(int code) {
  char buffer[256] = {};
  const char* text = ErrorText(::strerror_r(code, buffer, sizeof buffer), buffer);
  return text ? text : std::string();
}

}  // namespace versao
