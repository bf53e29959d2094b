// The installed build held by another program without sharing (a virus
// scanner) when the run reads its version: a short hold is waited out and the
// update goes on; a long one fails the check, the application kept, since its
// version may be the newer one.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/pe_image.h"
#include "support/win32/holding_pauser.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

TEST(UpdateRun, InstalledVersionHeldByAnotherProgram) {
  const struct {
    const char* name;
    int release_at;  // the wait's pause at which the holder lets go; 0: never
    bool updated;
  } rows[] = {
      {"held for a moment", 4, true},
      {"held beyond the wait", 0, false},
  };
  const FileVersion v2{{2, 0, 0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    const std::string installed = PeImage(v2);
    const std::string arriving = PeImage(v2) + "arriving";
    f.folder.Write("kestrune.exe", installed);
    f.Publish("server copy", arriving);
    HoldingPauser holder(f.folder / "kestrune.exe", row.release_at);
    ASSERT_TRUE(holder.Holding());
    // The system's waits for held files go by the holder, not the clock.
    const auto system = MakeSystemFileSystem(holder);
    FaultyFiles files(*system);
    f.Run(files);
    f.ftp.Disconnect();
    holder.Release();  // so that the test can read the folder
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? arriving : installed);
    EXPECT_EQ(f.shell.boxes, row.updated ? Texts{} : Texts{FailureBox("-")});
    if (!row.updated) {
      EXPECT_EQ(holder.pauses.size(), 40u);
    }
  }
}

}  // namespace
}  // namespace versao::testing
