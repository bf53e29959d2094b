// The built updater on a bad day: a server that trickles, one that streams
// without end or replays an older release, two updaters started at once. The
// application keeps its name while anything arrives, no download outgrows
// what the server announced, nothing older gets in, and one folder sees one
// update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/sha256.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "support/pe_image.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

const char kUser[] = "kestrunefx";
const char kPassword[] = "Abcde12!";

struct Sample {
  std::size_t new_build_bytes;  // of kestrunen.exe, when present
  std::string application;      // what kestrune.exe holds
};

// Runs the updater of `installation` to its end (or until `stop` says so,
// then kills it), sampling the folder all the while.
std::vector<Sample> WatchRun(Installation& installation, TempFolder& logs,
                             const std::function<bool(const Sample&)>& stop = {}) {
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  EXPECT_GT(pid, 0);
  std::vector<Sample> samples;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const Sample sample{installation.Read("kestrunen.exe").size(),
                        installation.Holds("kestrune.exe")};
    samples.push_back(sample);
    if (stop && stop(sample)) {
      kill(pid, SIGKILL);
      break;
    }
    if (kill(pid, 0) != 0) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return samples;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  WaitForUpdater(pid, 1);
  return samples;
}

// The new build arrives a little at a time: while it is on its way the
// application is where it was, and a kill half-way leaves it there.
TEST(FieldConditions, TricklingServerLeavesTheApplicationInPlace) {
  for (const bool killed_half_way : {false, true}) {
    SCOPED_TRACE(killed_half_way ? "killed half-way" : "to the end");
    static const Release release;
    FtpScriptServer server;
    server.SetAccount(kUser, kPassword);
    release.ServeFrom(server, true);
    FtpDataScript trickle;
    trickle.file = "kestrunen.exe";
    trickle.trickle_bytes = 4096;
    trickle.trickle_ms = 20;
    server.SetData("RETR", trickle);
    Installation installation(release, server.Port(), kUser, kPassword);
    TempFolder logs;
    const std::size_t whole = release.new_build.size();
    const auto samples = WatchRun(installation, logs, [&](const Sample& sample) {
      return killed_half_way && sample.new_build_bytes >= whole / 2;
    });

    std::size_t while_arriving = 0;
    for (const Sample& sample : samples) {
      if (sample.new_build_bytes == 0 || sample.new_build_bytes >= whole) continue;
      ++while_arriving;
      EXPECT_EQ(sample.application, "old") << sample.new_build_bytes << " bytes had arrived";
    }
    EXPECT_GT(while_arriving, 10u) << "the download was not watched while it trickled";
    if (killed_half_way) {
      EXPECT_EQ(installation.Holds("kestrune.exe"), "old");
      EXPECT_EQ(installation.Holds("1kestrune.exe"), "absent");
      EXPECT_FALSE(installation.Has("started.txt"));
    } else {
      EXPECT_EQ(installation.Holds("kestrune.exe"), "new");
      EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started");
    }
  }
}

// A server that announces 60 bytes and then streams without end: no byte
// beyond the 60 reaches the disk, the application stays, and the user reads
// why and whom to call.
TEST(FieldConditions, EndlessStreamStopsAtTheAnnouncedSize) {
  AdoptOrphans();
  static const Release release;
  FtpScriptServer server;
  server.SetAccount(kUser, kPassword);
  release.ServeFrom(server, true);
  server.AddFile("kestrunen.exe", release.new_build.substr(0, 60));
  FtpDataScript endless;
  endless.file = "kestrunen.exe";
  endless.endless = true;
  server.SetData("RETR", endless);
  Installation installation(release, server.Port(), kUser, kPassword);
  TempFolder logs;
  const auto samples = WatchRun(installation, logs);

  std::size_t largest = 0;
  for (const Sample& sample : samples) {
    largest = std::max(largest, sample.new_build_bytes);
    EXPECT_EQ(sample.application, "old");
  }
  EXPECT_EQ(largest, 60u);
  EXPECT_TRUE(WaitForOrphans());
  const std::string said = logs.Read("stderr");
  EXPECT_NE(said.find("The file \"kestrunen.exe\" is larger than the 60 bytes the server "
                      "announced."),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("- Não foi possível efetuar a atualização do sistema"), std::string::npos)
      << said;
  EXPECT_EQ(installation.Holds("kestrune.exe"), "old");
  EXPECT_EQ(installation.Holds("1kestrune.exe"), "absent");
  EXPECT_FALSE(installation.Has("started.txt"));
}

// A double start: the second updater sees the first at work and ends at once,
// showing nothing; the update is done once and the new build started once.
TEST(FieldConditions, TwoUpdatersInOneFolderMakeOneUpdate) {
  static const Release release;
  FtpScriptServer server;
  server.SetAccount(kUser, kPassword);
  release.ServeFrom(server, true);
  Installation installation(release, server.Port(), kUser, kPassword);
  TempFolder logs;
  AdoptOrphans();
  const pid_t first = StartUpdater(installation, logs / "first");
  const pid_t second = StartUpdater(installation, logs / "second");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitForUpdater(first), 0);
  EXPECT_EQ(WaitForUpdater(second), 0);

  const std::string first_said = logs.Read("first");
  const std::string second_said = logs.Read("second");
  EXPECT_TRUE(first_said.empty() != second_said.empty()) << "first:\n"
                                                         << first_said << "second:\n"
                                                         << second_said;
  EXPECT_EQ(installation.Holds("kestrune.exe"), "new");
  // Every application either updater started has ended, and each writes one
  // line: the file holds every start there was.
  EXPECT_TRUE(WaitForOrphans());
  EXPECT_EQ(installation.Read("started.txt"), "kestrune 2.0 started\n") << "started twice";
  const auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR kestrunen.exe"), 1);
  EXPECT_EQ(server.Connections(), 1);
}

// A genuine release whose build is older than the installed one, replayed by
// a server: its manifest is signed and lists the build as served, the
// version resources refuse it, the application stays and nothing is started.
TEST(FieldConditions, OlderReleaseIsRefused) {
  AdoptOrphans();
  static const Release release;
  const std::string installed = PeImage(FileVersion{{2, 0, 0, 0}});
  const std::string older = PeImage(FileVersion{{1, 9, 9, 9}});
  ReleaseManifest listed;
  listed.serial = 1;
  for (const char* path : {"cliente/kestrune.exe", "cliente/kestrunen.exe"}) {
    listed.files.push_back(
        {static_cast<std::int64_t>(older.size()), Sha256Hex(Sha256Of(older)), "1.9.9.9", path});
  }
  const std::string manifest = FormatReleaseManifest(listed);
  const std::string client = std::string(kSite) + "/web/cliente/";
  FtpScriptServer server;
  server.SetAccount(kUser, kPassword);
  server.AddFile("kestrune.exe", older);
  server.AddFile("kestrunen.exe", older);
  server.AddFile(client + kManifestName, manifest);
  server.AddFile(client + kManifestSignatureName, release.Sign(manifest));
  Installation installation(release, server.Port(), kUser, kPassword);
  installation.folder.Write("kestrune.exe", installed);
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForUpdater(pid), 0);
  EXPECT_TRUE(WaitForOrphans());

  const std::string said = logs.Read("stderr");
  EXPECT_EQ(installation.Read("kestrune.exe"), installed);
  // It came whole and as listed: only its version turned it away.
  EXPECT_EQ(installation.Read("kestrunen.exe"), older);
  EXPECT_FALSE(installation.Has("1kestrune.exe"));
  EXPECT_FALSE(installation.Has("started.txt"));
  EXPECT_NE(said.find("- Não foi possível efetuar a atualização do sistema"), std::string::npos)
      << said;
}

}  // namespace
}  // namespace versao::testing
