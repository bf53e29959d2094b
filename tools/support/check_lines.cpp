#include "tools/support/check_lines.h"

#include <iostream>

#include "platform/secret.h"
#include "platform/text.h"
#include "tools/support/command_support.h"

namespace versao {

CheckLines::~CheckLines() {
  WipeSecret(secret_);
}

// Even when a server echoes the password back, no line shows it; and no
// server text reaches the terminal with a control character in it.
std::string CheckLines::Redacted(std::string text) const {
  return ForTerminal(MaskSecret(text, secret_));
}

void CheckLines::Say(const std::string& text) {
  std::cout << Redacted(OneLine(text)) << "\n" << std::flush;
}

void CheckLines::Ok(const std::string& text) {
  std::cout << "ok: " << Redacted(OneLine(text)) << "\n" << std::flush;
}

void CheckLines::Warn(const std::string& text) {
  std::cout << "warning: " << Redacted(OneLine(text)) << "\n" << std::flush;
}

void CheckLines::Fail(const std::string& text, const std::string& blocks) {
  std::cout << "failed: " << Redacted(OneLine(text)) << "\n" << std::flush;
  ++failures_;
  if (!blocks.empty() && blocker_.empty()) blocker_ = blocks;
}

bool CheckLines::CanRun(const std::string& what) {
  if (blocker_.empty()) return true;
  std::cout << "skipped: " << Redacted(what) << " (after " << Redacted(blocker_) << ")\n"
            << std::flush;
  return false;
}

}  // namespace versao
