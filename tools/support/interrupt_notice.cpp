/*
 * On an interruption, prints the given line and the result, then ends the program; line_ is
 * initialized before the handler that reads it.
 */
#include "tools/support/interrupt_notice.h"

#include "tools/support/command_support.h"
#include "tools/support/line_output.h"

namespace versao {

SayOnInterrupt::SayOnInterrupt(std::string line)
    : line_(std::move(line)), interrupt_([this] {
        PrintLine(LineKind::kSay, line_);
        PrintResult(kExitInterrupted, "interrupted");
        CatchInterrupt::EndAsInterrupted();
      }) {}

}  // namespace versao
