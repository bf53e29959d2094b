/*
 * An abstract wait in milliseconds, with an accessor for the system's implementation.
 */
#pragma once

namespace versao {

class Pauser {
 public:
  virtual ~Pauser() = default;
  virtual void Pause(int milliseconds) = 0;
};

Pauser& SystemPauser();

}  // namespace versao
