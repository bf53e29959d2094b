// Ctrl+C in the middle of publish: caught, the server put back as it was
// (this run's temporaries removed), what it holds said, then the program
// ends as the interruption would have ended it.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/posix/started_program.h"
#include "tool/run_program.h"
#include "tool/server_release.h"

namespace versao {
namespace {

using testing::FtpScriptServer;
using testing::FtpStoreScript;
using testing::StartedTool;
using testing::TempFolder;

std::map<std::string, std::string> Snapshot(FtpScriptServer& server) {
  std::map<std::string, std::string> files;
  for (const std::string& name : server.FileNames()) files[name] = *server.File(name);
  return files;
}

TEST(PublishInterrupted, PutsTheServerBackAndSaysWhatItHolds) {
  FtpScriptServer server;
  server.SetAccount("maker", "Maker12!");
  testing::ServerRelease previous;
  previous.serial = 5;
  previous.files = {{"cliente/kestrune.exe", "MZ old build\n"},
                    {"cliente/kestrunen.exe", "MZ old build\n"}};
  previous.ServeFrom(server);
  // The upload of the new build hangs half-way, as over a link gone quiet.
  FtpStoreScript hang;
  hang.file = "kestrunen.exe.versao-partial.sig";
  hang.stall_after = 100000;
  server.AddStore(hang);
  const auto before = Snapshot(server);

  TempFolder folder;
  folder.Write("maker.pem", testing::kPkcs8KeyPem);
  folder.Write("release/kestrune.exe", "MZ current build\n");
  folder.Write("release/kestrunen.exe", "MZ new build " + std::string(400000, 'n'));
  const testing::ProgramsVariable password("VERSAO_FTP_PASSWORD", "Maker12!");
  StartedTool tool({"publish", "--signing-key", testing::kSigningKey, folder / "maker.pem",
                    folder / "release",
                    "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com"});
  ASSERT_TRUE(server.WaitForStored("exemplo.com/web/cliente/" + hang.file, hang.stall_after));
  tool.Signal(SIGINT);
  const int status = tool.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << tool.Out();
  const std::string out = tool.Out();
  EXPECT_NE(out.find("failed: interrupted\n"), std::string::npos) << out;
  EXPECT_NE(out.find("holds: \"exemplo.com/web/cliente/kestrunen.exe\", 13 bytes: as before this "
                     "publish"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("interrupted: the server holds the previous release; no temporary of this "
                     "publish is left on it\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Snapshot(server), before);
}

}  // namespace
}  // namespace versao
