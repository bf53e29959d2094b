// Rule 9 for each download of the run: the first byte beyond its bound fails
// it, with its text in a box, and nothing beyond ever stays. Every row's
// server is one byte over a single bound and right about everything else,
// so only that bound can refuse it.
#include <gtest/gtest.h>

#include <functional>

#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Files = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

const char kOld[] = "old application";
const std::string kServerCopy = "server copy of kestrune";       // 23 bytes
const std::string kNewBuild = "new build, signed by the maker";  // 30 bytes

std::string TooLarge(const std::string& name, std::size_t bytes) {
  return "The file \"" + name + "\" is larger than the " + std::to_string(bytes) +
         " bytes the server announced.";
}

struct BoundRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  Files executables;
  Texts boxes;
  bool updated;
};

TEST(DownloadBounds, EachDownloadStopsAtItsBound) {
  const BoundRow rows[] = {
      // The server copy is not needed for the update, which goes on.
      {"server copy one byte longer than its entry",
       [](UpdateFixture& f) { f.server.AddFile("kestrune.exe", kServerCopy + "X"); },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}},
       {TooLarge("kestrune.exe", kServerCopy.size())},
       true},
      // SIZE tells the truth; the release's entry is the bound.
      {"new build one byte longer than its entry",
       [](UpdateFixture& f) { f.server.AddFile("kestrunen.exe", kNewBuild + "X"); },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", kNewBuild}},
       {TooLarge("kestrunen.exe", kNewBuild.size()), FailureBox("-")},
       false},
      // The release lists the file served; the size the server announced is
      // the bound.
      {"new build one byte longer than SIZE announced",
       [](UpdateFixture& f) {
         f.server.AddRule({"SIZE", "213 " + std::to_string(kNewBuild.size() - 1), FtpRule::kReply,
                           0, false, "kestrunen.exe"});
       },
       {{"kestrune.exe", kOld},
        {"2kestrune.exe", kServerCopy},
        {"kestrunen.exe", kNewBuild.substr(0, kNewBuild.size() - 1)}},
       {TooLarge("kestrunen.exe", kNewBuild.size() - 1), FailureBox("-")},
       false},
  };
  for (const BoundRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish(kServerCopy, kNewBuild);
    row.arrange(f);
    f.Run();
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.Executables(), row.executables);
    EXPECT_EQ(f.shell.boxes, row.boxes);
    EXPECT_EQ(f.starter.started, row.updated ? Texts{kNewBuild} : Texts{});
  }
}

}  // namespace
}  // namespace versao::testing
