// No file under its final name is ever partial: the server copy and the
// frames arrive beside their names, and what a run killed meanwhile left
// goes with the next run, whatever that run's release turns out to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Files = std::map<std::string, std::string>;

const char kOld[] = "old application";
const char kServerCopy[] = "server copy of kestrune";
const char kNewBuild[] = "new build, signed by the maker";

struct LeftoverRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  Files executables;  // the folder's executables and parts afterwards
};

// A kill during the downloads leaves parts and a frame; the next run removes
// them when its release is refused, when it updates and when it is current.
TEST(PartialFiles, ARunRemovesWhatAKilledRunLeft) {
  const LeftoverRow rows[] = {
      {"refused: an older serial",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.folder.Write("2kestrune.exe", kServerCopy);
         f.Publish(kServerCopy, kNewBuild);
         f.folder.Write("versao.state", "serial " + std::to_string(kSerial + 1) + "\n");
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}}},
      {"refused: no manifest",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kServerCopy, kNewBuild);
         f.serve_manifest = false;
       },
       {{"kestrune.exe", kOld}}},
      {"updated",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kServerCopy, kNewBuild);
       },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}}},
      {"already current",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kNewBuild);
         f.Publish(kNewBuild, kNewBuild);
       },
       {{"kestrune.exe", kNewBuild}, {"2kestrune.exe", kNewBuild}}},
  };
  for (const LeftoverRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    row.arrange(f);
    f.folder.Write("2kestrune.exe.versao-part", "half a server copy");
    f.folder.Write("kestrunen.exe.zst", "a frame");
    f.folder.Write("kestrunen.exe.zst.versao-part", "half a frame");
    f.Run();
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.Executables(), row.executables);
  }
}

// A server copy cut off mid-way never stands under its name, and a whole one
// is on the disk before it takes it.
TEST(PartialFiles, TheServerCopyTakesItsNameOnlyWholeAndFlushed) {
  {
    SCOPED_TRACE("cut off");
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish(kServerCopy, kNewBuild);
    FtpDataScript cut;
    cut.file = "kestrune.exe";
    cut.reset_after = 10;
    cut.closing = "426 Connection closed; transfer aborted.";
    f.server.SetData("RETR", cut);
    f.Run();
    EXPECT_EQ(f.Executables(), (Files{{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}}));
    // The box names the file the user knows.
    ASSERT_FALSE(f.shell.boxes.empty());
    EXPECT_EQ(f.shell.boxes[0].find("versao-part"), std::string::npos) << f.shell.boxes[0];
  }
  {
    SCOPED_TRACE("whole");
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish(kServerCopy, kNewBuild);
    f.Run();
    EXPECT_EQ(f.folder.Read("2kestrune.exe"), kServerCopy);
    std::vector<std::string> steps;
    for (const std::string& step : f.files.durable_steps) {
      if (step.find("2kestrune") != std::string::npos) steps.push_back(step);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"flush 2kestrune.exe.versao-part",
                                               "move 2kestrune.exe.versao-part>2kestrune.exe"}));
  }
}

}  // namespace
}  // namespace versao::testing
