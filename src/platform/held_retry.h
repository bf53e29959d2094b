// Another program may hold a file for a moment (a virus scanner reading a
// freshly written executable, an indexer): moves, deletes and opens refused
// for that reason are tried again before the refusal counts.
#pragma once

#include <functional>

#include "platform/pause.h"

namespace versao {

inline constexpr int kHeldRetryEveryMs = 250;
inline constexpr int kHeldRetryForMs = 10000;

// Runs `attempt` until it succeeds, or until it fails for a reason other than
// a hold (`held` is asked right after each failed attempt, while the
// system's error of that attempt is still in place), or until the holds have
// lasted kHeldRetryForMs. Pauses kHeldRetryEveryMs between attempts, never
// after the last one. Returns whether an attempt succeeded.
bool RetryWhileHeld(Pauser& pauser, const std::function<bool()>& attempt,
                    const std::function<bool()>& held);

}  // namespace versao
