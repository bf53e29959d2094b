// What an installation costs the server: nothing more than the manifest when
// it is already current, and its slot only while something is transferred.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "server/busy_login.h"
#include "server/ftp/ftp_failures.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Files = std::map<std::string, std::string>;

const char kPrevious[] = "previous build, the backup";
const char kOld[] = "old application";
const char kCurrent[] = "current build, signed by the maker";

// The release's build under both names, as makers publish it, with a packed
// copy that an installation needing the build would take first.
void PublishCurrent(UpdateFixture& f) {
  f.Publish(kCurrent, kCurrent);
  f.server.AddFile("kestrunen.exe.zst", "packed bytes");
  f.List("cliente/kestrunen.exe.zst", "packed bytes");
}

struct CurrentRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  std::vector<std::string> retrieved;  // the RETRs beside the manifest's two
  Files executables;                   // the folder's executables afterwards
};

// An installation that runs the release's build downloads no build and moves
// nothing; its backup stays the build before, and its server copy is made
// here when it is not the listed one.
TEST(AlreadyCurrent, DownloadsNoBuildAndMovesNothing) {
  const CurrentRow rows[] = {
      {"everything in place",
       [](UpdateFixture& f) { f.folder.Write("2kestrune.exe", kCurrent); },
       {},
       {{"kestrune.exe", kCurrent}, {"1kestrune.exe", kPrevious}, {"2kestrune.exe", kCurrent}}},
      {"a server copy of an earlier release is copied from the application",
       [](UpdateFixture& f) { f.folder.Write("2kestrune.exe", kOld); },
       {},
       {{"kestrune.exe", kCurrent}, {"1kestrune.exe", kPrevious}, {"2kestrune.exe", kCurrent}}},
      {"no server copy",
       [](UpdateFixture&) {},
       {},
       {{"kestrune.exe", kCurrent}, {"1kestrune.exe", kPrevious}, {"2kestrune.exe", kCurrent}}},
      {"leftovers of a refused run go, quietly",
       [](UpdateFixture& f) {
         f.folder.Write("kestrunen.exe", "refused download");
         f.folder.Write("kestrunen.exe.zst", "half a frame");
       },
       {},
       {{"kestrune.exe", kCurrent}, {"1kestrune.exe", kPrevious}, {"2kestrune.exe", kCurrent}}},
      // Its bytes are not here: the only thing fetched.
      {"a server copy the release lists apart from its build",
       [](UpdateFixture& f) {
         f.server.AddFile("kestrune.exe", kOld);
         f.List("cliente/kestrune.exe", kOld);
       },
       {"kestrune.exe"},
       {{"kestrune.exe", kCurrent}, {"1kestrune.exe", kPrevious}, {"2kestrune.exe", kOld}}},
  };
  for (const CurrentRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kCurrent);
    f.folder.Write("1kestrune.exe", kPrevious);
    PublishCurrent(f);
    row.arrange(f);
    f.Run();
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.Executables(), row.executables);
    // Only files written beside take their names (the serial, the server
    // copy): no executable moves.
    std::vector<std::string> moves = f.files.moves;
    std::erase_if(moves, [](const std::string& move) {
      return move.find(".versao-new>") != std::string::npos ||
             move.find(".versao-part>") != std::string::npos;
    });
    EXPECT_EQ(moves, std::vector<std::string>{});
    EXPECT_EQ(f.pauser.pauses, std::vector<int>{});
    EXPECT_EQ(f.shell.boxes, std::vector<std::string>{});
    EXPECT_EQ(f.starter.started, std::vector<std::string>{kCurrent});
    EXPECT_EQ(f.folder.Read("versao.state"), "serial " + std::to_string(kSerial) + "\n");
    EXPECT_EQ(f.shell.terminations, 1);
    EXPECT_EQ(f.shell.bar.Visible(), !row.retrieved.empty());
    std::vector<std::string> expected = {kManifestPath + ".sig", kManifestPath};
    expected.insert(expected.end(), row.retrieved.begin(), row.retrieved.end());
    EXPECT_EQ(f.Retrieved(), expected);
  }
}

// One byte off is a damaged or foreign application: the whole update, with
// the application found kept as the backup.
TEST(AlreadyCurrent, AnApplicationOneByteOffTakesTheUpdate) {
  UpdateFixture f;
  const std::string damaged = std::string(kCurrent).substr(1) + "!";
  f.folder.Write("kestrune.exe", damaged);
  f.folder.Write("1kestrune.exe", kPrevious);
  f.Publish(kCurrent, kCurrent);
  f.Run();
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(
      f.Executables(),
      (Files{{"kestrune.exe", kCurrent}, {"1kestrune.exe", damaged}, {"2kestrune.exe", kCurrent}}));
  const std::vector<std::string> retrieved = f.Retrieved();
  EXPECT_NE(std::find(retrieved.begin(), retrieved.end(), "kestrunen.exe"), retrieved.end());
}

struct SlotRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
};

// The slot goes back right after the last transfer, whatever the outcome:
// the server has its QUIT before any pause and before the application starts.
TEST(ServerSlot, QuitComesBeforeEveryPauseAndTheStart) {
  const SlotRow rows[] = {
      // The clearing's pauses too: a stale server copy is deleted first.
      {"updated",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.folder.Write("2kestrune.exe", "older server copy");
         f.Publish(kCurrent, kCurrent);
       }},
      {"already current",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kCurrent);
         f.Publish(kCurrent, kCurrent);
       }},
      {"release refused",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kCurrent, kCurrent);
         f.folder.Write("versao.state", "serial " + std::to_string(kSerial + 1) + "\n");
       }},
      {"new build refused by its check",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kOld, kCurrent);
         f.server.AddFile("kestrunen.exe", std::string(std::string(kCurrent).size(), 'x'));
       }},
      // Its box and its waits for the file wait for the slot to go back.
      {"download failed",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kOld, kCurrent);
         f.server.AddRule({"RETR", "550 kestrunen.exe: broken", FtpRule::kReply, 3});
       }},
  };
  for (const SlotRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    row.arrange(f);
    std::vector<std::string> unquit;  // what came before the QUIT
    auto quit_by_now = [&f, &unquit](const std::string& what) {
      // The client has closed, and the server has read the QUIT.
      if (f.ftp.Connected() || !f.server.WaitForCommand("QUIT")) unquit.push_back(what);
    };
    f.pauser.on_pause = [&](int ms) { quit_by_now("pause " + std::to_string(ms)); };
    f.starter.on_start = [&] { quit_by_now("start"); };
    f.Run();
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(unquit, std::vector<std::string>{});
    const std::vector<std::string> commands = f.server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "QUIT"), 1);
  }
}

// A busy server is asked again after random waits of 1 to 4 s; the pauses
// are the run's clock here, so no real time passes.
TEST(ServerSlot, ABusyServerIsAskedAgain) {
  struct Row {
    const char* name;
    FtpRule busy;
  };
  const Row rows[] = {
      {"421 for the greeting",
       {"GREETING", "421 Too many connections. Service temporarily unavailable.",
        FtpRule::kReplyAndClose, 0}},
      {"421 after USER",
       {"USER", "421 There are too many connected users, please try later.",
        FtpRule::kReplyAndClose, 0}},
      {"530 too many users",
       {"PASS",
        "530 Sorry, the maximum number of clients (20) for this user are already connected.",
        FtpRule::kReply, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      SCOPED_TRACE("busy twice, then free: updated");
      UpdateFixture f;
      f.folder.Write("kestrune.exe", kOld);
      f.Publish(kCurrent, kCurrent);
      FtpRule first = row.busy, second = row.busy;
      first.occurrence = 1;
      second.occurrence = 2;
      f.server.AddRule(first);
      f.server.AddRule(second);
      f.Run();
      EXPECT_EQ(f.failure, "");
      EXPECT_EQ(f.starter.started, std::vector<std::string>{kCurrent});
      EXPECT_EQ(f.shell.boxes, std::vector<std::string>{});
      ASSERT_GE(f.pauser.pauses.size(), 2u);
      for (int i = 0; i < 2; ++i) {
        EXPECT_GE(f.pauser.pauses[i], 1000);
        EXPECT_LE(f.pauser.pauses[i], 4000);
      }
    }
    {
      SCOPED_TRACE("busy for longer than 20 s: fails as an unreachable server");
      UpdateFixture f;
      f.folder.Write("kestrune.exe", kOld);
      f.Publish(kCurrent, kCurrent);
      f.server.AddRule(row.busy);
      f.Run();
      EXPECT_EQ(f.failure.rfind("Cannot open file \"", 0), 0u) << f.failure;
      EXPECT_EQ(f.starter.started, std::vector<std::string>{});
      EXPECT_EQ(f.Executables(), (Files{{"kestrune.exe", kOld}}));
      // Random, each 1 to 4 s, and none begun once 20 s had passed.
      const std::set<int> distinct(f.pauser.pauses.begin(), f.pauser.pauses.end());
      EXPECT_GT(distinct.size(), 1u);
      for (int pause : f.pauser.pauses) {
        EXPECT_GE(pause, 1000);
        EXPECT_LE(pause, 4000);
      }
      EXPECT_LT(f.pauser.Total(), 20000);
      EXPECT_GT(f.pauser.Total(), 20000 - 4000);
      EXPECT_EQ(f.server.Connections(), static_cast<int>(f.pauser.pauses.size()) + 1);
    }
  }
}

// A wrong password is no busy server: one try, no wait.
TEST(ServerSlot, OnlyAFullServerIsBusy) {
  struct Row {
    int code;
    const char* text;
    bool busy;
  };
  const Row rows[] = {
      {421, "Service not available, closing control connection.", true},
      {530, "Too many users, try again later.", true},
      {530, "Too many connections from your IP.", true},
      {530, "Sorry, the maximum number of clients (3) from your host are already connected.", true},
      {530, "Login incorrect.", false},
      {530, "Too many failed attempts.", false},
      {550, "Too many users.", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsBusyRefusal(EIdReplyRFCError(row.code, row.text)), row.busy);
  }
  EXPECT_FALSE(IsBusyRefusal(EIdReadTimeout()));

  UpdateFixture f;
  f.folder.Write("kestrune.exe", kOld);
  f.Publish(kCurrent, kCurrent);
  f.server.SetAccount(kUser, "another password");
  f.Run();
  EXPECT_EQ(f.server.Connections(), 1);
  EXPECT_EQ(f.pauser.pauses, std::vector<int>{});
}

}  // namespace
}  // namespace versao::testing
