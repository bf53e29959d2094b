// RemoteSiteFolder names where the release lies: the manifest is fetched by
// its path below it, and the run's names are asked for in its client folder.
// A folder the server does not have holds no release: the run shows the
// one-dash box, keeps the application and asks for nothing more.
#include <gtest/gtest.h>

#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

const char kOld[] = "old application";
const char kNewBuild[] = "new build, signed by the maker";

struct FolderRow {
  const char* name;
  const char* remote_site_folder;
  Texts asked;  // the CWD, SIZE and RETR commands of the run
  bool updated;
};

TEST(RemoteSiteFolder, TheReleaseIsLookedForInTheNamedFolder) {
  const FolderRow rows[] = {
      {"the folder of the release",
       "exemplo.com",
       {"RETR exemplo.com/web/cliente/release.manifest.sig",
        "RETR exemplo.com/web/cliente/release.manifest", "CWD exemplo.com/web/cliente/",
        "SIZE kestrune.exe", "RETR kestrune.exe", "SIZE kestrunen.exe", "SIZE kestrunen.exe",
        "RETR kestrunen.exe"},
       true},
      // Its manifest's path does not exist and its CWD is refused; neither
      // failure leaves the run.
      {"a folder the server does not have",
       "outro.com",
       {"RETR outro.com/web/cliente/release.manifest.sig", "CWD outro.com/web/cliente/"},
       false},
  };
  for (const FolderRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    f.server.AddRule(
        {"CWD", "550 No such folder.", FtpRule::kReply, 0, false, "outro.com/web/cliente/"});
    f.settings.RemoteSiteFolder = row.remote_site_folder;
    f.Run();
    f.ftp.Disconnect();
    EXPECT_EQ(f.failure, "");
    Texts asked;
    for (const std::string& command : f.server.Commands()) {
      for (const char* verb : {"CWD ", "SIZE ", "RETR "}) {
        if (command.rfind(verb, 0) == 0) asked.push_back(command);
      }
    }
    EXPECT_EQ(asked, row.asked);
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? kNewBuild : kOld);
    EXPECT_EQ(f.shell.boxes, row.updated ? Texts{} : Texts{FailureBox("-")});
    EXPECT_EQ(f.starter.started, row.updated ? Texts{kNewBuild} : Texts{});
    EXPECT_EQ(f.shell.terminations, 1);
  }
}

}  // namespace
}  // namespace versao::testing
