// Ctrl+C during a long local step (the digests, the patches) that has put
// nothing anywhere yet: the program ends at once, but not without a word.
#pragma once

#include <string>

#include "platform/interrupt_cleanup.h"

namespace versao {

class SayOnInterrupt {
 public:
  // `line` is said (as a line of the run) before the program ends.
  explicit SayOnInterrupt(std::string line);
  SayOnInterrupt(const SayOnInterrupt&) = delete;
  SayOnInterrupt& operator=(const SayOnInterrupt&) = delete;

 private:
  std::string line_;
  CatchInterrupt interrupt_;
};

}  // namespace versao
