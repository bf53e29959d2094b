/*
 * Turns a release manifest and a point in time into report lines, keeping no state between calls.
 * SteeringLines puts the rollout line first, adds an expiry line only when the manifest carries an
 * expiry, then one line per server and per key in the manifest's order. The Kind of each line
 * tells the caller how serious it is.
 */
#include "tools/commands/doctor_steering.h"

#include "server/release/install_state.h"
#include "server/release/utc_time.h"

namespace versao {

namespace {

// Rounds down to whole days: 172,799 seconds, one short of two days, gives "in 1 day". Callers
// pass no negative value.
std::string Days(std::int64_t seconds) {
  const std::int64_t days = seconds / (24 * 60 * 60);
  if (days == 0) return "in less than a day";
  return "in " + std::to_string(days) + (days == 1 ? " day" : " days");
}

SteeringLine Rollout(const ReleaseManifest& manifest) {
  if (!manifest.rollout || *manifest.rollout >= kBuckets) {
    return {SteeringLine::Kind::kSay, "rollout: every installation takes this release"};
  }
  const int share = *manifest.rollout;
  // Buckets count from 0, so a share of 25 covers buckets 0-24.
  const std::string buckets = share == 1 ? "bucket 0" : "buckets 0-" + std::to_string(share - 1);
  return {SteeringLine::Kind::kSay, "rollout: " + std::to_string(share) + "% of installations (" +
                                        buckets + ") take this release"};
}

}  // namespace

std::vector<SteeringLine> SteeringLines(const ReleaseManifest& manifest, std::int64_t now) {
  std::vector<SteeringLine> lines{Rollout(manifest)};
  if (manifest.expires) {
    const std::string when = FormatUtcTime(*manifest.expires);
    const std::int64_t left = *manifest.expires - now;
    // At the exact second of expiry `left` is 0, which still warns with "in less than a day".
    // Exactly seven days left is already ok.
    if (left < 0) {
      // As the updater decides it: only a moment past the expiry refuses.
      lines.push_back({SteeringLine::Kind::kFail,
                       "the manifest expired on " + when +
                           ": every installation refuses it as an older release; resign it"});
    } else if (left < kExpiryWarningSeconds) {
      lines.push_back({SteeringLine::Kind::kWarn,
                       "the manifest expires on " + when + ", " + Days(left) + ": resign it"});
    } else {
      lines.push_back(
          {SteeringLine::Kind::kOk, "the manifest expires on " + when + ", " + Days(left)});
    }
  }
  for (const ManifestServer& server : manifest.servers) {
    lines.push_back({SteeringLine::Kind::kSay, "manifest: server " + FormatManifestServer(server)});
  }
  for (const std::string& key : manifest.keys) {
    lines.push_back({SteeringLine::Kind::kSay, "manifest: key " + key});
  }
  return lines;
}

}  // namespace versao
