// What a signed release decides for the installations that trust it: how
// many take it (rollout), until when (expires), and whether its build may be
// older than the installed one (allow-older-build).
#include <gtest/gtest.h>

#include "support/pe_image.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

const char kOld[] = "old application";
const char kNewBuild[] = "new build, signed by the maker";

struct RolloutRow {
  const char* name;
  std::string state;  // versao.state before the run; empty: none
  std::optional<int> rollout;
  int drawn;  // what a draw of the bucket gives
  bool updated;
  std::string state_after;
};

// Not yet for this installation: nothing downloaded, moved or recorded, no
// box, the installed application started. The bucket is drawn only when a
// release needs it, and kept for good.
TEST(ReleaseSteering, ARolloutReachesTheBucketsBelowIt) {
  const std::string serial = "serial " + std::to_string(kSerial) + "\n";
  const RolloutRow rows[] = {
      {"bucket 17, rollout 17: not yet", "serial 1\nbucket 17\n", 17, 0, false,
       "serial 1\nbucket 17\n"},
      {"bucket 17, rollout 18", "serial 1\nbucket 17\n", 18, 0, true, serial + "bucket 17\n"},
      {"no bucket yet: drawn 42, rollout 50", "", 50, 42, true, serial + "bucket 42\n"},
      {"no bucket yet: drawn 60, rollout 50, kept", "", 50, 60, false, "serial 0\nbucket 60\n"},
      {"bucket 99, rollout 100", "serial 1\nbucket 99\n", 100, 0, true, serial + "bucket 99\n"},
      {"no rollout: no bucket drawn", "", std::nullopt, 60, true, serial},
  };
  for (const RolloutRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    if (!row.state.empty()) f.folder.Write("versao.state", row.state);
    f.release.rollout = row.rollout;
    f.draw_bucket = [&] { return row.drawn; };
    f.Run();
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.shell.boxes, Texts{});
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? kNewBuild : kOld);
    EXPECT_EQ(f.starter.started, Texts{row.updated ? kNewBuild : kOld});
    EXPECT_EQ(f.folder.Read("versao.state"), row.state_after);
    if (!row.updated) {
      for (const std::string& name : f.Retrieved()) {
        EXPECT_NE(name.find("release.manifest"), std::string::npos) << "downloaded " << name;
      }
      EXPECT_FALSE(f.folder.Has("1kestrune.exe"));
    }
  }
}

// An expired manifest is refused as an older one: the application kept,
// the one-dash box.
TEST(ReleaseSteering, AnExpiredManifestIsRefused) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> expires;  // against the clock's 1797206400
    bool updated;
  };
  const Row rows[] = {
      {"no expiry", std::nullopt, true},
      {"expires in a second", 1797206401, true},
      {"expires this second", 1797206400, true},
      {"expired a second ago", 1797206399, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    f.release.expires = row.expires;
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? kNewBuild : kOld);
    EXPECT_EQ(f.shell.boxes, row.updated ? Texts{} : Texts{FailureBox("-")});
  }
}

// The maker's rollback: an older build goes in only with the line.
TEST(ReleaseSteering, AnOlderBuildGoesInOnlyWhenTheReleaseAllowsIt) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allow-older-build" : "no such line");
    UpdateFixture f;
    const std::string installed = PeImage(FileVersion{{2, 0, 0, 0}});
    const std::string arriving = PeImage(FileVersion{{1, 9, 0, 0}}) + "arriving";
    f.folder.Write("kestrune.exe", installed);
    f.Publish("server copy", arriving);
    f.release.allow_older_build = allowed;
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), allowed ? arriving : installed);
  }
}

}  // namespace
}  // namespace versao::testing
