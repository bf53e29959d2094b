#include "tools/support/check_lines.h"

#include "platform/secret.h"
#include "platform/text.h"
#include "tools/support/command_support.h"
#include "tools/support/line_output.h"

namespace versao {

CheckLines::~CheckLines() {
  for (std::string& secret : secrets_) WipeSecret(secret);
}

void CheckLines::SetSecret(const std::string& secret) {
  if (secret.empty()) return;
  for (const std::string& known : secrets_) {
    if (known == secret) return;
  }
  // Room kept: a copy left behind by a move would not be wiped.
  secrets_.reserve(8);
  secrets_.push_back(secret);
}

// Even when a server echoes the password back, no line shows it; and no
// server text reaches the terminal with a control character in it.
std::string CheckLines::Redacted(std::string text) const {
  for (const std::string& secret : secrets_) text = MaskSecret(text, secret);
  return ForTerminal(text);
}

void CheckLines::Say(const std::string& text) {
  PrintLine(LineKind::kSay, Redacted(OneLine(text)));
}

void CheckLines::Ok(const std::string& text) {
  PrintLine(LineKind::kOk, Redacted(OneLine(text)));
}

void CheckLines::Warn(const std::string& text) {
  PrintLine(LineKind::kWarning, Redacted(OneLine(text)));
}

void CheckLines::Fail(const std::string& text, const std::string& blocks) {
  PrintLine(LineKind::kFailed, Redacted(OneLine(text)));
  ++failures_;
  if (!blocks.empty() && blocker_.empty()) blocker_ = blocks;
}

int CheckLines::ExitCode() const {
  if (failures_ == 0) return kExitOk;
  return cause_ != 0 ? cause_ : kExitFailed;
}

bool CheckLines::CanRun(const std::string& what) {
  if (blocker_.empty()) return true;
  PrintLine(LineKind::kSkipped, Redacted(what) + " (after " + Redacted(blocker_) + ")");
  return false;
}

}  // namespace versao
