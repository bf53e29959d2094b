// doctor's lines of what a release steers, held to a clock that the test
// sets: the rollout share, the expiry, the server and key lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/release/utc_time.h"
#include "tools/commands/doctor_steering.h"

namespace versao {
namespace {

using Kind = SteeringLine::Kind;

// Counted in seconds, the unit the expiry rows below work in, so a row can set its clock by plain
// arithmetic on the parsed expiry.
constexpr std::int64_t kDay = 24 * 60 * 60;

// Folds the kind into the text as a prefix, so one string comparison catches a wrong kind as well
// as wrong words. A kSay line gets no prefix.
std::string Shown(const SteeringLine& line) {
  switch (line.kind) {
    case Kind::kSay:
      return line.text;
    case Kind::kOk:
      return "ok: " + line.text;
    case Kind::kWarn:
      return "warning: " + line.text;
    case Kind::kFail:
      return "failed: " + line.text;
  }
  // Reached only by a value outside the four cases above.
  return std::string();
}

// Keeps the order SteeringLines gives, so comparing the whole vector also pins the order and
// number of lines.
std::vector<std::string> Shown(const ReleaseManifest& manifest, std::int64_t now) {
  std::vector<std::string> shown;
  for (const SteeringLine& line : SteeringLines(manifest, now)) shown.push_back(Shown(line));
  return shown;
}

// Buckets count from 0, so a share of N covers 0 to N-1: 99 gives 0-98, and 1 names the single
// bucket 0. An unset rollout reads the same as 100.
TEST(DoctorSteering, SaysWhichShareOfInstallationsTakesTheRelease) {
  const struct {
    std::optional<int> rollout;
    const char* said;
  } rows[] = {
      {std::nullopt, "rollout: every installation takes this release"},
      {100, "rollout: every installation takes this release"},
      {99, "rollout: 99% of installations (buckets 0-98) take this release"},
      {10, "rollout: 10% of installations (buckets 0-9) take this release"},
      {1, "rollout: 1% of installations (bucket 0) take this release"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    ReleaseManifest manifest;
    manifest.rollout = row.rollout;
    // With no expiry, servers or keys set, the rollout line must be the only one.
    EXPECT_EQ(Shown(manifest, 0), std::vector<std::string>{row.said});
  }
}

// The warning comes a week ahead; the failure only once the clock is past
// the expiry, as the updater refuses it.
TEST(DoctorSteering, WarnsOfAnExpiryWithinAWeekAndFailsOnePast) {
  const std::int64_t expires = *ParseUtcTime("2027-01-02T00:00:00Z");
  // Days left are whole days, rounded down: one second under seven days leaves 604799 seconds,
  // which is 6 days and a warning, while exactly 604800 is still ok. Zero seconds left still
  // warns; the failure starts one second later.
  const struct {
    const char* name;
    std::int64_t now;
    std::string said;
  } rows[] = {
      {"eight days ahead", expires - 8 * kDay,
       "ok: the manifest expires on 2027-01-02T00:00:00Z, in 8 days"},
      {"seven days ahead", expires - 7 * kDay,
       "ok: the manifest expires on 2027-01-02T00:00:00Z, in 7 days"},
      {"a second under seven days", expires - 7 * kDay + 1,
       "warning: the manifest expires on 2027-01-02T00:00:00Z, in 6 days: resign it"},
      {"three days ahead", expires - 3 * kDay,
       "warning: the manifest expires on 2027-01-02T00:00:00Z, in 3 days: resign it"},
      {"one day ahead", expires - kDay,
       "warning: the manifest expires on 2027-01-02T00:00:00Z, in 1 day: resign it"},
      {"at the expiry", expires,
       "warning: the manifest expires on 2027-01-02T00:00:00Z, in less than a day: resign it"},
      {"a second past", expires + 1,
       "failed: the manifest expired on 2027-01-02T00:00:00Z: every installation refuses it as "
       "an older release; resign it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseManifest manifest;
    manifest.expires = expires;
    const std::vector<std::string> shown = Shown(manifest, row.now);
    // Stops the test before shown[1] could read past the end. The first line is the rollout's,
    // present even though no rollout is set.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], row.said);
  }
}

TEST(DoctorSteering, ShowsTheServerAndKeyLinesTheManifestCarries) {
  ReleaseManifest manifest;
  manifest.servers = {{"ftp2.example.com", 21, {}}, {"10.0.0.7", 2121, {std::string(64, 'a')}}};
  // Y stands before X on purpose of order: sorting the keys would break the expected lines below.
  manifest.keys = {"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEY",
                   "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEX"};
  // The rollout comes first, then servers, then keys, each in manifest order. A server whose third
  // field is empty ends at its port.
  EXPECT_EQ(Shown(manifest, 0), (std::vector<std::string>{
                                    "rollout: every installation takes this release",
                                    "manifest: server ftp2.example.com 21",
                                    "manifest: server 10.0.0.7 2121 sha256:" + std::string(64, 'a'),
                                    "manifest: key MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEY",
                                    "manifest: key MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEX",
                                }));
}

}  // namespace
}  // namespace versao
