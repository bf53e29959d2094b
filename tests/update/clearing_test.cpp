// A run killed between the backup and the swap leaves the application only as
// "1kestrune.exe". Whatever stands under the application's name then, the
// next run never deletes that backup: it moves it back, or, when it cannot,
// says so and ends without touching anything.
#include <gtest/gtest.h>

#include <filesystem>

#include "update/update_fixture.h"

namespace versao::testing {
namespace {

const char kOld[] = "old application";

struct LoneBackupRow {
  const char* name;
  // Puts something that is not a file under the name "kestrune.exe"; false
  // when this system cannot make it.
  std::function<bool(UpdateFixture&)> block_the_name;
};

TEST(Clearing, LoneBackupBesideANameThatIsNoFile) {
  const LoneBackupRow rows[] = {
      {"a folder",
       [](UpdateFixture& f) {
         std::filesystem::create_directory(f.folder.Path() / "kestrune.exe");
         return true;
       }},
      {"a broken link",
       [](UpdateFixture& f) {
         const auto link = f.folder.Path() / "kestrune.exe";
         std::error_code failed;
         std::filesystem::create_symlink(f.folder.Path() / "gone.exe", link, failed);
         // Some systems report success and make nothing.
         return !failed && std::filesystem::is_symlink(std::filesystem::symlink_status(link));
       }},
  };
  for (const LoneBackupRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("1kestrune.exe", kOld);
    f.Publish("server copy", "new build");
    if (!row.block_the_name(f)) {
      std::cout << "skipped on this system: " << row.name << "\n";
      continue;
    }
    f.Run();
    EXPECT_EQ(f.folder.Read("1kestrune.exe"), kOld) << "the only copy was lost";
    EXPECT_EQ(f.shell.boxes, std::vector<std::string>{FailureBox("-")});
    EXPECT_EQ(f.shell.terminations, 1);
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.files.moves, std::vector<std::string>{"1kestrune.exe>kestrune.exe"});
    EXPECT_EQ(f.pauser.pauses, std::vector<int>{2000});
    EXPECT_EQ(f.server.Connections(), 0) << "nothing else happens";
  }
}

}  // namespace
}  // namespace versao::testing
