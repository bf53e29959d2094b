// Power loss at each step boundary: the real updater is killed there, the
// folder must still hold a working application, and the next run must end
// well whatever the server then offers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/ftp_script_server.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

const char kUser[] = "kestrunefx";
const char kPassword[] = "Abcde12!";

struct CrashPoint {
  const char* name;
  // Files the folder holds before the run, besides the old application.
  std::vector<std::pair<std::string, std::string>> stale;
  std::function<void(FtpScriptServer&)> script;
  // True once the updater has reached the point.
  std::function<bool(const Installation&, FtpScriptServer&)> reached;
  // What the folder may hold where the kill lands: the application where it
  // was (reached before the backup move), that or the one pause after the
  // backup move (a point the run leaves at once for the backup move), or the
  // new build or that pause (reached after the backup move).
  enum Expect { kFound, kFoundOrPause, kNewOrPause };
  Expect expect = kFound;
  bool large_build = false;
  // The server's kestrune.exe differs from the new build, so it is fetched.
  bool distinct_server_copy = false;
};

bool Sent(FtpScriptServer& server, const std::string& command) {
  for (const std::string& line : server.CommandsSoFar()) {
    if (line == command) return true;
  }
  return false;
}

// Every point before the backup move leaves the application found in place;
// only the one pause between the backup move and the swap may leave it as
// the backup alone.
const CrashPoint kPoints[] = {
    // The clearing takes no pause while the slot is held: the first request
    // after it is kept waiting, so that the kill lands right after it.
    {"after the clearing",
     {{"2kestrune.exe", "stale server copy"}, {"kestrunen.exe", "stale new build"}},
     [](FtpScriptServer& server) {
       server.AddRule({"SIZE", "", FtpRule::kNoReply, 0});
     },
     [](const Installation& i, FtpScriptServer& server) {
       return !i.Has("kestrunen.exe") && !i.Has("2kestrune.exe") && i.Has("kestrune.exe") &&
              Sent(server, "SIZE kestrunen.exe");
     }},
    {"during the server copy's download",
     {},
     [](FtpScriptServer& server) {
       FtpDataScript stall;
       stall.stall_after = 40000;
       stall.file = "kestrune.exe";
       server.SetData("RETR", stall);
     },
     [](const Installation& i, FtpScriptServer&) {
       return i.Read("2kestrune.exe.versao-part").size() >= 32768;
     },
     CrashPoint::kFound,
     false,
     true},
    {"during the new build's download",
     {},
     [](FtpScriptServer& server) {
       FtpDataScript stall;
       stall.stall_after = 40000;
       stall.file = "kestrunen.exe";
       server.SetData("RETR", stall);
     },
     [](const Installation& i, FtpScriptServer&) {
       return i.Read("kestrunen.exe").size() >= 32768;
     }},
    {"during the manifest's download",
     {},
     [](FtpScriptServer& server) {
       // The signature comes first, then the manifest.
       server.AddRule({"RETR", "", FtpRule::kNoReply, 2});
     },
     [](const Installation&, FtpScriptServer& server) {
       return Sent(server, std::string("RETR ") + kSite + "/web/cliente/release.manifest");
     }},
    // The new build has arrived whole: what follows is the checks and the
    // local server copy, all before the backup move.
    {"after the new build arrived",
     {},
     [](FtpScriptServer&) {},
     [](const Installation& i, FtpScriptServer&) {
       std::error_code absent;
       return std::filesystem::file_size(i.folder / "kestrunen.exe", absent) ==
              i.release.new_build.size();
     },
     CrashPoint::kFoundOrPause,
     true},
    {"after the backup move",
     {},
     [](FtpScriptServer&) {},
     [](const Installation& i, FtpScriptServer&) {
       return !i.Has("kestrune.exe") && i.Has("1kestrune.exe");
     },
     CrashPoint::kNewOrPause},
    {"after the swap",
     {},
     [](FtpScriptServer&) {},
     [](const Installation& i, FtpScriptServer&) {
       return i.Holds("kestrune.exe") == "new" && !i.Has("kestrunen.exe");
     },
     CrashPoint::kNewOrPause},
};

// Names the point in test listings.
void PrintTo(const CrashPoint& point, std::ostream* out) {
  *out << point.name;
}

void Serve(FtpScriptServer& server, const Release& release, bool signed_well) {
  server.SetAccount(kUser, kPassword);
  release.ServeFrom(server, signed_well);
}

// The executables of the folder, as "name=holds" words.
std::string Executables(const Installation& installation) {
  std::string words;
  for (const char* name : {"kestrune.exe", "1kestrune.exe", "2kestrune.exe", "kestrunen.exe"}) {
    const std::string holds = installation.Holds(name);
    if (holds != "absent") words += std::string(words.empty() ? "" : " ") + name + "=" + holds;
  }
  return words;
}

// A later run, to its end, against a server with a good or a bad release.
void RunAgain(Installation& installation, const Release& release, bool signed_well) {
  FtpScriptServer server;
  Serve(server, release, signed_well);
  installation.PointAt(server.Port());
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForUpdater(pid), 0) << logs.Read("stderr");
}

class CrashPoints : public ::testing::TestWithParam<CrashPoint> {};

TEST_P(CrashPoints, FolderHoldsAWorkingApplicationAndTheNextRunEndsWell) {
  const CrashPoint& point = GetParam();
  static const Release small_release;
  static const Release large_release(64 << 20);
  static const Release distinct_release(100000, true);
  const Release& release = point.distinct_server_copy ? distinct_release
                           : point.large_build        ? large_release
                                                      : small_release;
  // Numbered, so that the rows written by parallel runs sort in step order.
  const auto step = std::find_if(std::begin(kPoints), std::end(kPoints), [&](const CrashPoint& p) {
    return std::string(p.name) == point.name;
  });
  std::string row = std::to_string(step - std::begin(kPoints) + 1) + ". " + point.name;

  // The run that is cut off.
  FtpScriptServer server;
  Serve(server, release, true);
  point.script(server);
  Installation installation(release, server.Port(), kUser, kPassword);
  for (const auto& [name, contents] : point.stale) installation.folder.Write(name, contents);
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool reached = false;
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    reached = point.reached(installation, server);
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  WaitForUpdater(pid);
  ASSERT_TRUE(reached) << "the updater never reached the point: " << logs.Read("stderr");

  const std::string application = installation.Holds("kestrune.exe");
  const std::string killed_state = Executables(installation);
  const bool found = application == "old" && installation.Holds("1kestrune.exe") == "absent";
  const bool pause = application == "absent" && installation.Holds("1kestrune.exe") == "old";
  switch (point.expect) {
    case CrashPoint::kFound:
      EXPECT_TRUE(found) << killed_state;
      break;
    case CrashPoint::kFoundOrPause:
      EXPECT_TRUE(found || pause) << killed_state;
      break;
    case CrashPoint::kNewOrPause:
      EXPECT_TRUE(application == "new" || pause) << killed_state;
      break;
  }
  EXPECT_FALSE(installation.Has("started.txt"));
  row += " | killed: " + killed_state;

  // The same state twice: one next run meets a good release, one a bad one.
  Installation second(release, server.Port(), kUser, kPassword);
  for (const char* name : {"kestrune.exe", "1kestrune.exe", "2kestrune.exe", "kestrunen.exe"}) {
    std::filesystem::remove(second.folder / name);
    if (installation.Has(name)) {
      std::filesystem::copy_file(installation.folder / name, second.folder / name);
    }
  }

  RunAgain(installation, release, true);
  EXPECT_EQ(installation.Holds("kestrune.exe"), "new");
  EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started");
  row += " | next run, good release: kestrune.exe=" + installation.Holds("kestrune.exe");

  RunAgain(second, release, false);
  const std::string kept = second.Holds("kestrune.exe");
  EXPECT_EQ(kept, application == "new" ? "new" : "old");
  EXPECT_FALSE(second.Has("started.txt"));
  row += " | next run, bad signature: kestrune.exe=" + kept;

  std::ofstream("crash-points.txt", std::ios::app) << row << "\n";
  std::cout << row << "\n";
}

INSTANTIATE_TEST_SUITE_P(Kills, CrashPoints, ::testing::ValuesIn(kPoints),
                         [](const auto& info) { return "Point" + std::to_string(info.index); });

}  // namespace
}  // namespace versao::testing
