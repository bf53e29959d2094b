/*
 * Retries a refused operation while its cause may pass.
 */
#include "platform/held_retry.h"

namespace versao {

bool RetryWhileHeld(Pauser& pauser, const std::function<bool()>& attempt,
                    const std::function<bool()>& held) {
  for (int waited = 0;; waited += kHeldRetryEveryMs) {
    if (attempt()) return true;
    // Only pauses count: 40 of them, so at most 41 attempts.
    if (waited >= kHeldRetryForMs || !held()) return false;
    pauser.Pause(kHeldRetryEveryMs);
  }
}

}  // namespace versao
