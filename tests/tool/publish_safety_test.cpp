// A publish cut off at any step leaves a release installations take: before
// its manifest is in, the previous one, whole (each old file was moved aside,
// not renamed over); after, the new one. One publish at a time writes to a
// destination: a lock folder keeps a second one out, and names who holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/sha256.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/server_release.h"

namespace versao {
namespace {

using testing::FtpRule;
using testing::FtpScriptServer;
using testing::FtpStoreScript;
using testing::ProgramRun;
using testing::RunTool;
using testing::TempFolder;

const char kPassword[] = "Maker12!";
const std::string kNewBuild = "MZ new build " + std::string(3000, 'n');
const char kLockNote[] = "exemplo.com/.versao-lock/holder.txt";

using ServerFiles = std::map<std::string, std::string>;

class PublishSafety : public ::testing::Test {
 protected:
  PublishSafety() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", "MZ current build\n");
    folder_.Write("release/kestrunen.exe", kNewBuild);
    folder_.Write("release/report/folha.rpt", "new report\n");
    folder_.Write("release/report/novo.rpt", "a report the old release lacks\n");
    previous_.serial = 5;
    previous_.files = {{"report/folha.rpt", "old report\n"},
                       {"report/antigo.rpt", "a report the new release drops\n"},
                       {"cliente/kestrune.exe", "MZ old build\n"},
                       {"cliente/kestrunen.exe", "MZ old build\n"}};
  }

  std::unique_ptr<FtpScriptServer> Server() {
    auto server = std::make_unique<FtpScriptServer>();
    server->SetAccount("maker", kPassword);
    previous_.ServeFrom(*server);
    return server;
  }

  ProgramRun Publish(FtpScriptServer& server, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"publish", "--timeout", "5", "--signing-key",
                                     testing::kSigningKey};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg :
         {folder_ / "maker.pem", folder_ / "release",
          "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com"}) {
      args.push_back(arg);
    }
    return RunTool(args);
  }

  // Every file the previous release's manifest names, its FILE.sig, the
  // manifest and its signature, as the server held them before.
  ServerFiles PreviousRelease(FtpScriptServer& server) {
    ServerFiles files;
    for (const auto& [path, contents] : previous_.files) {
      for (const std::string& name : {previous_.Remote(path), previous_.Remote(path) + ".sig"}) {
        files[name] = server.File(name).value_or("(missing)");
      }
    }
    for (const char* name : {"cliente/release.manifest", "cliente/release.manifest.sig"}) {
      files[previous_.Remote(name)] = server.File(previous_.Remote(name)).value_or("(missing)");
    }
    return files;
  }

  // The previous release, whole, and nothing in report/ that its manifest
  // does not list (the refresh would show a box for it).
  void ExpectPreviousRelease(FtpScriptServer& server, const ServerFiles& before) {
    EXPECT_EQ(PreviousRelease(server), before);
    for (const std::string& name : server.FileNames()) {
      if (name.rfind("exemplo.com/web/report/", 0) != 0) continue;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0) continue;
      const std::string path = name.substr(std::string("exemplo.com/web/").size());
      EXPECT_TRUE(std::any_of(previous_.files.begin(), previous_.files.end(),
                              [&](const auto& file) { return file.first == path; }))
          << "not in the previous manifest: " << name;
    }
  }

  void ExpectNewRelease(FtpScriptServer& server, std::int64_t serial = 6) {
    EXPECT_EQ(server.File("exemplo.com/web/cliente/kestrunen.exe"), kNewBuild);
    EXPECT_EQ(server.File("exemplo.com/web/report/novo.rpt"), "a report the old release lacks\n");
    const std::optional<ReleaseManifest> manifest =
        ParseReleaseManifest(server.File("exemplo.com/web/cliente/release.manifest").value_or(""));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->serial, serial);
  }

  static void ExpectNoTemporaries(FtpScriptServer& server) {
    for (const std::string& name : server.FileNames()) {
      EXPECT_EQ(name.find(".versao-"), std::string::npos) << "left on the server: " << name;
    }
  }

  TempFolder folder_;
  testing::ServerRelease previous_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

std::vector<std::string> RenamesTo(const std::vector<std::string>& commands) {
  std::vector<std::string> renames;
  for (const std::string& command : commands) {
    if (command.rfind("RNTO ", 0) == 0) renames.push_back(command.substr(5));
  }
  return renames;
}

// Every rename of a whole publish, one at a time, met by a dropped
// connection: up to the manifest's own, the previous release is whole again
// after the run (no old byte lost, nothing new in report/); once the new
// manifest is in, the recovery completes it with its signature. No
// temporary, no aside, no lock is left, and the next publish goes through.
TEST_F(PublishSafety, asides_ACutAtEveryRenameLeavesAWholeRelease) {
  std::vector<std::string> renames;
  {
    auto server = Server();
    const ProgramRun run = Publish(*server);
    ASSERT_EQ(run.exit_code, 0) << run.Both();
    renames = RenamesTo(server->Commands());
  }
  // Each old file went aside before its new one came in.
  const auto at = [&](const std::string& name) {
    return std::find(renames.begin(), renames.end(), name) - renames.begin();
  };
  ASSERT_LT(at("folha.rpt.versao-prev.sig"), at("folha.rpt"));
  ASSERT_LT(at("release.manifest.versao-prev.sig"), at("release.manifest"));
  ASSERT_EQ(std::count(renames.begin(), renames.end(), "novo.rpt.versao-prev.sig"), 0);
  const std::ptrdiff_t manifest = at("release.manifest");
  ASSERT_LT(manifest, static_cast<std::ptrdiff_t>(renames.size()));
  for (std::size_t cut = 0; cut < renames.size(); ++cut) {
    SCOPED_TRACE("connection dropped at RNTO " + renames[cut]);
    auto server = Server();
    server->AddRule({"RNTO", "", FtpRule::kClose, static_cast<int>(cut + 1)});
    const ServerFiles before = PreviousRelease(*server);
    const ProgramRun run = Publish(*server);
    EXPECT_EQ(run.exit_code, 6) << run.Both();
    const bool before_manifest = static_cast<std::ptrdiff_t>(cut) <= manifest;
    if (before_manifest) {
      ExpectPreviousRelease(*server, before);
      EXPECT_NE(run.out.find("published: nothing; the server keeps the previous release\n"),
                std::string::npos)
          << run.out;
    } else {
      ExpectNewRelease(*server);
    }
    ExpectNoTemporaries(*server);
    EXPECT_FALSE(server->File(kLockNote));
    // Once the new release is whole, publishing it again is a repeat.
    const ProgramRun again = Publish(*server);
    EXPECT_EQ(again.exit_code, before_manifest ? 0 : 5) << again.Both();
    if (!before_manifest) {
      EXPECT_NE(again.Both().find("already published as serial 6"), std::string::npos)
          << again.Both();
    }
    ExpectNewRelease(*server, 6);
  }
}

// The rename of the manifest refused (a 550), the connection then dropped
// as the run puts its old manifest back: the recovery's fresh login puts
// the old manifest and every byte it names back.
TEST_F(PublishSafety, asides_ARefusedManifestRenameKeepsThePreviousRelease) {
  int manifest = 0;
  {
    auto server = Server();
    ASSERT_EQ(Publish(*server).exit_code, 0);
    const std::vector<std::string> renames = RenamesTo(server->Commands());
    manifest = static_cast<int>(std::find(renames.begin(), renames.end(), "release.manifest") -
                                renames.begin()) +
               1;
  }
  auto server = Server();
  server->AddRule({"RNTO", "550 Permission denied.", FtpRule::kReply, manifest});
  server->AddRule({"RNFR", "", FtpRule::kClose, manifest + 1});
  const ServerFiles before = PreviousRelease(*server);
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 6) << run.Both();
  EXPECT_NE(run.out.find("failed: cannot rename into \"exemplo.com/web/cliente/release.manifest\""),
            std::string::npos)
      << run.out;
  for (const char* name : {"release.manifest", "kestrunen.exe"}) {
    EXPECT_NE(run.out.find("ok: put the previous \"exemplo.com/web/cliente/" + std::string(name) +
                           "\" back under its name"),
              std::string::npos)
        << name << "\n"
        << run.out;
  }
  EXPECT_NE(run.out.find("ok: took this publish's \"exemplo.com/web/report/novo.rpt\" back out"),
            std::string::npos)
      << run.out;
  ExpectPreviousRelease(*server, before);
  ExpectNoTemporaries(*server);
}

// The removals after the manifest cut off: the new release is in place, and
// the old files left aside go with the recovery or the next publish.
TEST_F(PublishSafety, asides_ACutCleanupLeavesTheNewRelease) {
  auto server = Server();
  server->AddRule({"DELE", "", FtpRule::kClose, 1});
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 6) << run.Both();
  ExpectNewRelease(*server);
  ExpectNoTemporaries(*server);
  EXPECT_FALSE(server->File(kLockNote));
}

// A publish killed between its renames and its manifest's left new files
// under old names and the old ones aside. The next publish puts each old
// file back where the live manifest names its bytes (and only there),
// before it writes anything else: cut off itself at its first store, it
// leaves the previous release whole.
TEST_F(PublishSafety, asides_TheNextPublishPutsBackWhatACutOffOneLeftAside) {
  auto server = Server();
  const ServerFiles before = PreviousRelease(*server);
  const std::string build = previous_.Remote("cliente/kestrunen.exe");
  server->AddFile(build + ".versao-prev.sig", *server->File(build));
  server->AddFile(build, kNewBuild);
  // An aside whose bytes the live manifest does not name goes.
  server->AddFile(previous_.Remote("report/folha.rpt") + ".versao-prev.sig", "something else\n");
  const ProgramRun dry = Publish(*server, {"--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.Both();
  EXPECT_NE(dry.out.find("would put back (where its name is free, or holds bytes the live "
                         "manifest does not name and it does) or remove \"" +
                         build + ".versao-prev.sig\""),
            std::string::npos)
      << dry.out;
  server->AddRule({"STOR", "452 Insufficient storage space in system.", FtpRule::kReply, 0, false,
                   "folha.rpt.versao-partial.sig"});
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 6) << run.Both();
  EXPECT_NE(run.out.find("ok: put back \"" + build +
                         "\", left aside by an earlier publish that was cut off: the live "
                         "manifest names its bytes"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ok: removed \"" + previous_.Remote("report/folha.rpt") +
                         ".versao-prev.sig\", left by an earlier publish"),
            std::string::npos)
      << run.out;
  ExpectPreviousRelease(*server, before);
  ExpectNoTemporaries(*server);
}

// Another publish's lock: a second one refuses (exit 5), names the holder,
// and writes nothing, the first's temporaries included. --break-lock
// removes a lock at least AGE old and no younger one; --dry-run takes none
// and says who holds it.
TEST_F(PublishSafety, lock_ASecondPublishIsRefusedAndNamesTheHolder) {
  const std::string partial = "exemplo.com/web/cliente/kestrunen.exe.versao-partial.sig";
  struct Row {
    const char* name;
    std::string since;
    std::vector<std::string> options;
    int exit_code;
    std::vector<std::string> expected;
  } rows[] = {
      {"held",
       "2026-03-01T10:00:00Z",
       {},
       5,
       {"another publish holds the lock \"exemplo.com/.versao-lock/\" (host oficina-2, pid 4242, "
        "since 2026-03-01T10:00:00Z (UTC)); if that publish was cut off, give --break-lock"}},
      {"younger than --break-lock",
       "9999-01-01T00:00:00Z",
       {"--break-lock", "2h"},
       5,
       {"(host oficina-2, pid 4242, since 9999-01-01T00:00:00Z (UTC)); it is younger than "
        "--break-lock allows"}},
      {"older than --break-lock",
       "2001-01-01T00:00:00Z",
       {"--break-lock", "30m"},
       0,
       {"warning: removed the lock of a publish older than --break-lock allows (host oficina-2, "
        "pid 4242, since 2001-01-01T00:00:00Z (UTC))",
        "ok: took the lock \"exemplo.com/.versao-lock/\""}},
      {"a dry run",
       "2026-03-01T10:00:00Z",
       {"--dry-run"},
       0,
       {"lock: another publish holds the lock \"exemplo.com/.versao-lock/\" (host oficina-2, "
        "pid 4242",
        "a publish now would be refused"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server();
    const std::string note = "host=oficina-2\npid=4242\nsince=" + row.since + "\n";
    server->AddFile(kLockNote, note);
    server->AddFile(partial, "the first publish's upload");
    const ServerFiles before = PreviousRelease(*server);
    const ProgramRun run = Publish(*server, row.options);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    for (const std::string& expected : row.expected) {
      EXPECT_NE(run.Both().find(expected), std::string::npos) << expected << "\n" << run.Both();
    }
    if (row.exit_code == 5) {
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    }
    const bool dry = !row.options.empty() && row.options.front() == "--dry-run";
    if (row.exit_code != 0 || dry) {
      EXPECT_EQ(PreviousRelease(*server), before);
      EXPECT_EQ(server->File(partial), "the first publish's upload");
      EXPECT_EQ(server->File(kLockNote), note);
    } else {
      ExpectNewRelease(*server);
      EXPECT_FALSE(server->File(kLockNote));
    }
  }
}

// A publish takes the lock before it looks and writes its note; the next
// one finds the lock gone, after a good run and after a failed one.
TEST_F(PublishSafety, lock_TakenBeforeTheLookAndRemovedAtTheEnd) {
  auto server = Server();
  server->AddRule({"STOR", "452 Insufficient storage space in system.", FtpRule::kReply, 0, false,
                   "folha.rpt.versao-partial.sig"});
  const ProgramRun failed = Publish(*server);
  EXPECT_EQ(failed.exit_code, 6) << failed.Both();
  const std::vector<std::string> commands = server->Commands();
  const auto at = [&](const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) - commands.begin();
  };
  EXPECT_LT(at("MKD .versao-lock"), at("STOR holder.txt"));
  EXPECT_LT(at("STOR holder.txt"), at("NLST"));
  EXPECT_LT(at("NLST"), at("RMD .versao-lock"));
  EXPECT_LT(at("RMD .versao-lock"), static_cast<std::ptrdiff_t>(commands.size()));
  EXPECT_FALSE(server->File(kLockNote));
  // The store rule still refuses, but the lock is free.
  const ProgramRun next = Publish(*server);
  EXPECT_EQ(next.exit_code, 6) << next.Both();
  EXPECT_EQ(next.Both().find("another publish holds the lock"), std::string::npos) << next.Both();
}

TEST_F(PublishSafety, lock_BreakLockTakesAnAge) {
  auto server = Server();
  for (const char* age : {"2", "h", "0m", "2w", "-1h", "1.5h"}) {
    SCOPED_TRACE(age);
    const ProgramRun run = Publish(*server, {"--break-lock", age});
    EXPECT_EQ(run.exit_code, 2) << run.Both();
    EXPECT_NE(run.err.find("--break-lock takes an age"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace versao
