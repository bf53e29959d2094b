/*
 * Prints the result of each check to standard output, one flushed line at a time, with the secret
 * masked. Failures are counted, and the first one that names what it blocks makes CanRun turn
 * later checks into "skipped" lines.
 */
#include "tools/commands/check_lines.h"

#include <iostream>

#include "platform/secret.h"
#include "tools/commands/command_support.h"

namespace versao {

CheckLines::~CheckLines() {
  WipeSecret(secret_);
}

// Even when a server echoes the password back, no line shows it.
std::string CheckLines::Redacted(std::string text) const {
  // An empty secret would be found at every position, so the loop below would never end.
  if (secret_.empty()) return text;
  for (size_t at = text.find(secret_); at != std::string::npos; at = text.find(secret_, at)) {
    text.replace(at, secret_.size(), "********");
  }
  return text;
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
  // The first blocker is kept, so skipped lines name the earliest cause; a failure with empty
  // `blocks` counts but blocks nothing.
  if (!blocks.empty() && blocker_.empty()) blocker_ = blocks;
}

bool CheckLines::CanRun(const std::string& what) {
  if (blocker_.empty()) return true;
  std::cout << "skipped: " << what << " (after " << blocker_ << ")\n" << std::flush;
  return false;
}

}  // namespace versao
