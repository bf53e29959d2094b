// The lone backup held by another program (a virus scanner reading it) when
// the run wants to move it back: a short hold is waited out and the update
// goes on; a long one ends the run with the backup untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/win32/holding_pauser.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

struct HeldRow {
  const char* name;
  int release_at;  // the wait's pause at which the holder lets go; 0: never
  bool updated;
};

TEST(Clearing, LoneBackupHeldByAnotherProgram) {
  const HeldRow rows[] = {
      {"held for a moment", 4, true},
      {"held beyond the wait", 0, false},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("1kestrune.exe", "old application");
    f.Publish("server copy", "new build");
    HoldingPauser holder(f.folder / "1kestrune.exe", row.release_at);
    ASSERT_TRUE(holder.Holding());
    // The system's waits for held files go by the holder, not the clock.
    const auto system = MakeSystemFileSystem(holder);
    FaultyFiles files(*system);
    f.Run(files);
    f.ftp.Disconnect();
    holder.Release();  // so that the test can read the folder
    if (row.updated) {
      EXPECT_EQ(f.folder.Read("kestrune.exe"), "new build");
      EXPECT_EQ(f.folder.Read("1kestrune.exe"), "old application");
      EXPECT_EQ(f.shell.boxes, std::vector<std::string>{});
    } else {
      EXPECT_EQ(f.folder.Read("1kestrune.exe"), "old application") << "the only copy was lost";
      EXPECT_FALSE(f.folder.Has("kestrune.exe"));
      EXPECT_EQ(f.shell.boxes, std::vector<std::string>{FailureBox("-")});
      EXPECT_EQ(holder.pauses.size(), 40u);
      EXPECT_EQ(f.server.Connections(), 0);
    }
  }
}

}  // namespace
}  // namespace versao::testing
