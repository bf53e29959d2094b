// publish against a scripted server that may be written: a whole release
// goes up, and on a bad day (a store cut off, a full disk, a refused or busy
// rename, a server that lies) the server is left holding what it held, which
// the lines then say.
#include <gtest/gtest.h>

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
const std::string kNewBuild = "MZ new build " + std::string(300000, 'n');
const std::string kCurrentBuild = "MZ current build " + std::string(200000, 'c');
const char kPartial[] = "kestrunen.exe.versao-partial.sig";

using ServerFiles = std::map<std::string, std::string>;

ServerFiles Snapshot(FtpScriptServer& server) {
  ServerFiles files;
  for (const std::string& name : server.FileNames()) files[name] = *server.File(name);
  return files;
}

// No temporary of any publish is on the server.
void ExpectNoTemporaries(FtpScriptServer& server) {
  for (const std::string& name : server.FileNames()) {
    EXPECT_EQ(name.find(".versao-"), std::string::npos) << "left on the server: " << name;
  }
}

class PublishOnServer : public ::testing::Test {
 protected:
  PublishOnServer() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", kCurrentBuild);
    folder_.Write("release/kestrunen.exe", kNewBuild);
    folder_.Write("release/report/folha.rpt", "new report\n");
    previous_.serial = 5;
    previous_.files = {{"report/folha.rpt", "old report\n"},
                       {"report/antigo.rpt", "a report the new release drops\n"},
                       {"cliente/kestrune.exe", "MZ old build\n"},
                       {"cliente/kestrunen.exe", "MZ old build\n"}};
  }

  // A server with the previous release on it, for the account.
  std::unique_ptr<FtpScriptServer> Server() {
    auto server = std::make_unique<FtpScriptServer>();
    server->SetAccount("maker", kPassword);
    previous_.ServeFrom(*server);
    return server;
  }

  ProgramRun Publish(FtpScriptServer& server, std::vector<std::string> options = {},
                     const std::string& timeout = "5") {
    std::vector<std::string> args = {"publish", "--timeout", timeout, "--signing-key",
                                     testing::kSigningKey};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg :
         {folder_ / "maker.pem", folder_ / "release",
          "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com"}) {
      args.push_back(arg);
    }
    return RunTool(args);
  }

  // What the server holds is the new release, serial 6, and nothing else.
  void ExpectNewRelease(FtpScriptServer& server) {
    EXPECT_EQ(server.File("exemplo.com/web/cliente/kestrunen.exe"), kNewBuild);
    EXPECT_EQ(server.File("exemplo.com/web/cliente/kestrune.exe"), kCurrentBuild);
    EXPECT_EQ(server.File("exemplo.com/web/report/folha.rpt"), "new report\n");
    EXPECT_FALSE(server.File("exemplo.com/web/report/antigo.rpt"));
    EXPECT_FALSE(server.File("exemplo.com/web/report/antigo.rpt.sig"));
    const std::optional<std::string> text = server.File("exemplo.com/web/cliente/release.manifest");
    ASSERT_TRUE(text);
    const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(*text);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->serial, 6);
    const ManifestFile* entry = manifest->Find("cliente/kestrunen.exe");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->sha256, Sha256Hex(Sha256Of(kNewBuild)));
    EXPECT_EQ(manifest->Find("report/antigo.rpt"), nullptr);
    ExpectNoTemporaries(server);
  }

  TempFolder folder_;
  testing::ServerRelease previous_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// The whole release goes up; the report the new manifest drops goes away,
// and no installation can be shown a box for it.
TEST_F(PublishOnServer, PublishesAWholeReleaseAndDropsWhatItNoLongerLists) {
  auto server = Server();
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  ExpectNewRelease(*server);
  for (const char* expected :
       {"ok: removed \"exemplo.com/web/report/antigo.rpt\": the new manifest does not list it",
        "published: exemplo.com/web/cliente/release.manifest (serial 6) and its signature",
        "ok: \"exemplo.com/web/cliente/release.manifest\" (serial 6) is in place",
        "ok: kestrunen.exe matches its manifest entry", "ok: the release is published"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  // The manifest goes in after every file it lists.
  const std::vector<std::string> commands = server->Commands();
  const auto at = [&](const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) - commands.begin();
  };
  EXPECT_LT(at("RNTO kestrunen.exe"), at("RNTO release.manifest"));
  EXPECT_LT(at("RNTO release.manifest"), at("RNTO release.manifest.sig"));
  EXPECT_LT(at("RNTO release.manifest.sig"), at("DELE antigo.rpt"));
}

// Each way a publish fails before the renames leaves the server exactly as
// it was (no temporary either), and says so.
TEST_F(PublishOnServer, AFailedUploadLeavesThePreviousRelease) {
  const std::string size = std::to_string(kNewBuild.size());
  struct Row {
    const char* name;
    std::function<void(FtpScriptServer&)> script;
    std::vector<std::string> expected;
    // A silence is waited out: one second then.
    std::string timeout = "5";
  } rows[] = {
      {"cut mid-store",
       [](FtpScriptServer& server) {
         FtpStoreScript cut;
         cut.file = kPartial;
         cut.cut_after = 100000;
         server.AddStore(cut);
       },
       {"failed: cannot upload", "Connection closed; transfer aborted."}},
      {"disk full when the store ends",
       [](FtpScriptServer& server) {
         FtpStoreScript full;
         full.file = kPartial;
         full.cut_after = 100000;
         full.cut_reply = "552 Requested file action aborted. Exceeded storage allocation.";
         server.AddStore(full);
       },
       {"failed: the server's disk is probably full: it refused", "Exceeded storage allocation",
        "This release needs ", "beside the previous release's "}},
      {"disk full before the store",
       [](FtpScriptServer& server) {
         server.AddRule({"STOR", "452 Insufficient storage space in system.", FtpRule::kReply, 0,
                         false, kPartial});
       },
       {"failed: the server's disk is probably full: it refused", "Insufficient storage space"}},
      {"ci face: 451 before the store",
       [](FtpScriptServer& server) {
         server.AddRule({"STOR", "451 Input/output error", FtpRule::kReply, 0, false, kPartial});
       },
       {"failed: the server's disk is probably full: it refused", "Input/output error",
        "This release needs "}},
      {"ci face: 451 when the store ends",
       [](FtpScriptServer& server) {
         FtpStoreScript full;
         full.file = kPartial;
         full.cut_after = 100000;
         full.cut_reply = "451 Input/output error";
         server.AddStore(full);
       },
       {"failed: the server's disk is probably full: it refused", "Input/output error"}},
      {"ci face: no reply once every byte was sent",
       [](FtpScriptServer& server) {
         FtpStoreScript silent;
         silent.file = kPartial;
         silent.closing = "";
         server.AddStore(silent);
       },
       {"failed: the server's disk is probably full: it said nothing once every byte of",
        "Read timed out.", "This release needs "},
       "1"},
      {"a store cut short in silence",
       [](FtpScriptServer& server) {
         FtpStoreScript truncated;
         truncated.file = kPartial;
         truncated.keep_at_most = 1000;
         server.AddStore(truncated);
       },
       {"failed: the server's disk is probably full: it kept 1000 of the " + size + " bytes"}},
      {"a store cut short, with SIZE lying",
       [&size](FtpScriptServer& server) {
         FtpStoreScript lying;
         lying.file = kPartial;
         lying.keep_at_most = 1000;
         lying.reported_size = std::stoll(size);
         server.AddStore(lying);
       },
       {"failed: the server does not hold what was sent", "nothing was renamed"}},
      {"a refused rename",
       [](FtpScriptServer& server) {
         server.AddRule({"RNTO", "550 Permission denied.", FtpRule::kReply});
       },
       {"failed: cannot rename into \"exemplo.com/web/report/folha.rpt\""}},
      {"a busy rename, then the connection dropped",
       [](FtpScriptServer& server) {
         server.AddRule(
             {"RNTO",
              "550 The process cannot access the file because it is being used by another "
              "process.",
              FtpRule::kReply, 1});
         server.AddRule({"RNFR", "", FtpRule::kClose, 2});
       },
       {"failed: cannot rename into \"exemplo.com/web/report/folha.rpt\"",
        "being used by another process", "Connection Closed Gracefully."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server();
    row.script(*server);
    const ServerFiles before = Snapshot(*server);
    const ProgramRun run = Publish(*server, {}, row.timeout);
    // The network or the server failed, not a check.
    EXPECT_EQ(run.exit_code, 6) << run.Both();
    for (const std::string& expected : row.expected) {
      EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("holds: \"exemplo.com/web/cliente/kestrunen.exe\", 13 bytes: as "
                           "before this publish"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("published: nothing; the server keeps the previous release\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err,
              "versao-tool publish: the release was not published whole (see the lines "
              "above)\n");
    EXPECT_EQ(Snapshot(*server), before);
  }
}

// After a refused rename the name is looked at: a name SIZE calls free
// fails with the refusal alone, nothing moved aside; a look that fails
// itself is said after the refusal. Either way the old file stays.
TEST_F(PublishOnServer, ARefusedRenameSaysWhatTheNameHeld) {
  struct Row {
    const char* name;
    FtpRule size_rule;
    std::string line;
  } rows[] = {
      {"free",
       {"SIZE", "550 No such file.", FtpRule::kReply, 0, false, "folha.rpt"},
       "failed: cannot rename into \"exemplo.com/web/report/folha.rpt\": Permission denied.\n"},
      {"the look fails",
       {"SIZE", "", FtpRule::kClose, 0, false, "folha.rpt"},
       "failed: cannot rename into \"exemplo.com/web/report/folha.rpt\": the server refused to "
       "move the previous file aside as \"folha.rpt.versao-prev.sig\" (Permission denied.), and "
       "then: Connection Closed Gracefully.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server();
    server->AddRule({"RNTO", "550 Permission denied.", FtpRule::kReply});
    server->AddRule(row.size_rule);
    const ProgramRun run = Publish(*server);
    EXPECT_EQ(run.exit_code, 6) << run.Both();
    EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
    EXPECT_EQ(server->File("exemplo.com/web/report/folha.rpt"), "old report\n");
    EXPECT_FALSE(server->File("exemplo.com/web/report/folha.rpt.versao-prev.sig"));
  }
}

// A server that will not rename onto an existing name: the old file goes
// aside, the new one in, and the old one away once the new manifest is in;
// no moment without a file under the name but that of the renames.
TEST_F(PublishOnServer, MovesTheOldFileAsideWhenTheServerWillNotReplaceIt) {
  {
    SCOPED_TRACE("will not rename onto a name");
    auto server = Server();
    server->SetRenameReplaces(false);
    const ProgramRun run = Publish(*server);
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    ExpectNewRelease(*server);
    const std::vector<std::string> commands = server->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE kestrunen.exe"), 0);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RNTO kestrunen.exe.versao-prev.sig"),
              commands.end());
  }
  {
    SCOPED_TRACE("the new file cannot go in: the old one comes back");
    auto server = Server();
    server->SetRenameReplaces(false);
    server->AddRule({"RNTO", "550 Permission denied.", FtpRule::kReply, 2});
    const ServerFiles before = Snapshot(*server);
    const ProgramRun run = Publish(*server);
    EXPECT_EQ(run.exit_code, 6) << run.Both();
    EXPECT_EQ(Snapshot(*server), before);
  }
}

// The check after the renames is the updater's: a SIZE of 2^31 or more for
// kestrune.exe stops every update, so publish does not say ok.
TEST_F(PublishOnServer, TheFinalCheckFailsOnASizeTheBarCannotTake) {
  auto server = Server();
  server->AddRule({"SIZE", "213 3000000000", FtpRule::kReply, 0, false, "kestrune.exe"});
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 1) << run.Both();
  EXPECT_NE(run.out.find("failed: kestrune.exe: the server gives its size as 3000000000, 2^31 or "
                         "more: the updater stops on \"TProgressBar property out of range.\""),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("ok: the release is published"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("published, but 1 check of what the server now holds failed"),
            std::string::npos)
      << run.err;
}

// A server's text reaches the terminal without its control characters, and
// a login that fails writes nothing, here or there.
TEST_F(PublishOnServer, AFailedLoginShowsNoEscapesAndWritesNothing) {
  auto server = Server();
  server->AddRule({"PASS", "530 \x1b]0;owned\x07Login \x1b[31mincorrect\x1b[0m", FtpRule::kReply});
  const ServerFiles before = Snapshot(*server);
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.Both().find('\x1b'), std::string::npos) << run.Both();
  EXPECT_EQ(run.Both().find('\x07'), std::string::npos) << run.Both();
  EXPECT_NE(run.out.find("Login ?[31mincorrect"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("published: nothing; the server keeps the previous release\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("temporary files"), std::string::npos) << run.out;
  EXPECT_EQ(Snapshot(*server), before);
  EXPECT_FALSE(folder_.Has("release/kestrunen.exe.sig"));
  EXPECT_FALSE(folder_.Has("release/report/folha.rpt.sig"));
}

// A password that is also an ordinary word of the output is masked only
// where the server echoes it as a value, every time.
TEST_F(PublishOnServer, MasksThePasswordOnlyWhereItIsEchoed) {
  auto server = Server();
  server->SetAccount("maker", "e");
  server->AddRule({"PASS", "530-Login incorrect for maker with e\n530 e again", FtpRule::kReply});
  const testing::ProgramsVariable password("VERSAO_FTP_PASSWORD", "e");
  const ProgramRun run = Publish(*server);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_NE(run.out.find("as maker: Login incorrect for maker with ******** ******** again"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ok: read 3 files and signed each with the SigningKey given\n"),
            std::string::npos)
      << run.out;
}

// The FILE.sig files of the release folder change only when their files
// do: a second publish of the same release keeps them byte for byte.
TEST_F(PublishOnServer, WritesSignaturesOnlyWhenTheyChange) {
  auto server = Server();
  ASSERT_EQ(Publish(*server).exit_code, 0);
  const std::string first = folder_.Read("release/kestrunen.exe.sig");
  const std::string report = folder_.Read("release/report/folha.rpt.sig");
  folder_.Write("release/report/folha.rpt", "newer report\n");
  // The same kestrunen.exe goes up again only when asked for.
  const ProgramRun run = Publish(*server, {"--republish"});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("ok: wrote 1 signature into"), std::string::npos) << run.out;
  EXPECT_EQ(folder_.Read("release/kestrunen.exe.sig"), first);
  EXPECT_NE(folder_.Read("release/report/folha.rpt.sig"), report);
  EXPECT_NE(run.out.find("(serial 7)"), std::string::npos) << run.out;
}

// Temporaries an earlier publish could not remove go first; an old file
// left aside under no live name comes back.
TEST_F(PublishOnServer, PutsAnEarlierPublishsLeftoversInOrder) {
  auto server = Server();
  server->AddFile("exemplo.com/web/cliente/kestrunen.exe.versao-partial.sig", "half a build");
  server->AddFile("exemplo.com/web/report/gone.rpt.versao-old.sig", "an old report");
  const ProgramRun run = Publish(*server, {"--dry-run"});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("would remove \"exemplo.com/web/cliente/" + std::string(kPartial) +
                         "\", left by an earlier publish"),
            std::string::npos)
      << run.out;
  const ProgramRun real = Publish(*server);
  EXPECT_EQ(real.exit_code, 0) << real.Both();
  EXPECT_NE(real.out.find("ok: put back \"exemplo.com/web/report/gone.rpt\", left aside by an "
                          "earlier publish"),
            std::string::npos)
      << real.out;
  // Put back, then dropped: the new manifest does not list it.
  EXPECT_FALSE(server->File("exemplo.com/web/report/gone.rpt"));
  ExpectNewRelease(*server);
}

}  // namespace
}  // namespace versao
