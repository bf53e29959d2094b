/*
 * Blocks the calling thread with Sleep, through one shared Pauser.
 */
#include "platform/pause.h"

#include <windows.h>

namespace versao {

namespace {

class SleepingPauser : public Pauser {
 public:
  void Pause(int milliseconds) override {
    // Cast to DWORD, -1 would be INFINITE.
    if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
  }
};

}  // namespace

Pauser& SystemPauser() {
  static SleepingPauser pauser;
  return pauser;
}

}  // namespace versao
