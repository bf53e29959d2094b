#pragma once

#include <string>

namespace versao {

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts the executable at `path` (no arguments), hidden, not waited for.
  // Returns whether it started; the update does not look at it.
  virtual bool StartHidden(const std::string& path) = 0;
};

ProcessStarter& SystemProcessStarter();

}  // namespace versao
