#include "platform/pause.h"

#include <time.h>

#include <cerrno>

namespace versao {

namespace {

class SleepingPauser : public Pauser {
 public:
  void Pause(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts nanosleep short; the rest of the pause is still owed.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Pauser& SystemPauser() {
  static SleepingPauser pauser;
  return pauser;
}

}  // namespace versao
