// What a live release tells its installations beyond its files, as doctor
// reports it: which share of them takes it, how long its signature lasts,
// and the keys and servers they will trust and try next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/release/release_manifest.h"

namespace versao {

struct SteeringLine {
  enum class Kind { kSay, kOk, kWarn, kFail };
  Kind kind;
  std::string text;
};

// An expiry this close is one a maker has to act on before installations
// start refusing the release.
inline constexpr std::int64_t kExpiryWarningSeconds = 7 * 24 * 60 * 60;

// The lines for `manifest` as of `now` (seconds since the Unix epoch, UTC):
// the rollout share, the expiry (a warning under kExpiryWarningSeconds, a
// failure once past), then its server and key lines as it carries them.
std::vector<SteeringLine> SteeringLines(const ReleaseManifest& manifest, std::int64_t now);

}  // namespace versao
