// The backup outlives a run that installs nothing. An application damaged by
// a power cut on a disk that did not keep the new build's bytes (an empty
// kestrune.exe) still has its predecessor as 1kestrune.exe; only a new build
// that passed every check may take the backup's place, so a run that ends
// with nothing installed must leave that copy as it found it.
#include <gtest/gtest.h>

#include <functional>

#include "support/ftp_script_server.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

const char kUser[] = "kestrunefx";
const char kPassword[] = "Abcde12!";

struct RefusedRelease {
  const char* name;
  // Serves the release as this row spoils it; none: the server is unreachable.
  std::function<void(FtpScriptServer&, const Release&)> serve;
};

const RefusedRelease kRows[] = {
    {"server unreachable", nullptr},
    {"manifest badly signed",
     [](FtpScriptServer& server, const Release& release) { release.ServeFrom(server, false); }},
    {"new build not the one listed",
     [](FtpScriptServer& server, const Release& release) {
       release.ServeFrom(server, true);
       std::string other = release.new_build;
       other[other.size() / 2] ^= 0x5a;
       server.AddFile("kestrunen.exe", other);
     }},
    {"new build cut short",
     [](FtpScriptServer& server, const Release& release) {
       release.ServeFrom(server, true);
       FtpDataScript cut;
       cut.file = "kestrunen.exe";
       cut.reset_after = 40000;
       server.SetData("RETR", cut);
     }},
};

// 1kestrune.exe beside kestrune.exe, and a run whose release fails: both
// are there afterwards, byte for byte, and nothing was started.
TEST(FieldConditions, BackupBesideTheApplicationOutlivesARefusedRelease) {
  static const Release release;
  const std::string backup = release.old_build + "the build before";
  for (const RefusedRelease& row : kRows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(kUser, kPassword);
    if (row.serve) row.serve(server, release);
    Installation installation(release, row.serve ? server.Port() : RefusingPort(), kUser,
                              kPassword);
    installation.folder.Write("1kestrune.exe", backup);
    TempFolder logs;
    const pid_t pid = StartUpdater(installation, logs / "stderr");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForUpdater(pid), 0);

    const std::string said = logs.Read("stderr");
    const std::string kept = installation.Read("1kestrune.exe");
    EXPECT_TRUE(installation.Has("1kestrune.exe") && kept == backup)
        << "1kestrune.exe " << (installation.Has("1kestrune.exe") ? "holds other bytes" : "is gone")
        << "\n"
        << said;
    EXPECT_EQ(installation.Holds("kestrune.exe"), "old") << said;
    EXPECT_FALSE(installation.Has("started.txt")) << said;
  }
}

}  // namespace
}  // namespace versao::testing
