// publish against a scripted server, on the serial it gives and what it
// refuses to repeat or drop: a serial only rises, above the server's
// manifest and the maker's record of the last one published there; a
// manifest the server will not give is never taken for none; the same build
// is not sent again, nor the live patches dropped, unless asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/files.h"
#include "platform/sha256.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/server_release.h"
#include "tools/release/serial_record.h"

namespace versao {
namespace {

using testing::FtpRule;
using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::TempFolder;

const char kPassword[] = "Maker12!";
const char kManifestPath[] = "exemplo.com/web/cliente/release.manifest";
const std::string kNewBuild = "MZ new build " + std::string(3000, 'n');
const std::string kFrame = "kestrunen-" + std::string(16, 'e') + ".packed.zst";

using ServerFiles = std::map<std::string, std::string>;

ServerFiles Snapshot(FtpScriptServer& server) {
  ServerFiles files;
  for (const std::string& name : server.FileNames()) files[name] = *server.File(name);
  return files;
}

// The serial of the manifest the server holds; 0 for none.
std::int64_t ServerSerial(FtpScriptServer& server) {
  const std::optional<std::string> text = server.File(kManifestPath);
  if (!text) return 0;
  const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(*text);
  return manifest ? manifest->serial : -1;
}

class PublishSerials : public ::testing::Test {
 protected:
  PublishSerials() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", kNewBuild);
    folder_.Write("release/kestrunen.exe", kNewBuild);
    previous_.serial = 5;
    previous_.files = {{"cliente/kestrune.exe", "MZ old build\n"},
                       {"cliente/kestrunen.exe", "MZ old build\n"}};
  }

  // With the previous release, or (`serial` 0) a client folder without a
  // manifest.
  std::unique_ptr<FtpScriptServer> Server(std::int64_t serial = 5) {
    auto server = std::make_unique<FtpScriptServer>();
    server->SetAccount("maker", kPassword);
    if (serial == 0) {
      server->AddFile("exemplo.com/web/cliente/kestrune.exe", "MZ old build\n");
    } else {
      previous_.serial = serial;
      previous_.ServeFrom(*server);
    }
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

  // The record's line for the server.
  static std::string RecordLine(std::int64_t serial, FtpScriptServer& server) {
    return std::to_string(serial) + " 127.0.0.1:" + std::to_string(server.Port()) +
           "/exemplo.com\n";
  }

  TempFolder folder_;
  testing::ServerRelease previous_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// A manifest the server holds but does not give (or gives no plain answer
// for) stops publish: it never starts again at 1, and nothing is written.
TEST_F(PublishSerials, AManifestThatCannotBeReadStopsPublish) {
  struct Row {
    const char* name;
    FtpRule rule;
    int exit_code;  // -1: any failure
  } rows[] = {
      {"permission denied",
       {"RETR", "550 Permission denied.", FtpRule::kReply, 0, false, "release.manifest"},
       5},
      {"a 550 that does not say, for a listed file",
       {"RETR", "550 Failed to open file.", FtpRule::kReply, 0, false, "release.manifest"},
       5},
      {"a 550 that says both",
       {"RETR", "550 File unavailable (e.g., file not found, no access).", FtpRule::kReply, 0,
        false, "release.manifest"},
       5},
      {"the signature refused",
       {"RETR", "550 Access denied.", FtpRule::kReply, 0, false, "release.manifest.sig"},
       5},
      {"another 5xx",
       {"RETR", "553 Not allowed.", FtpRule::kReply, 0, false, "release.manifest"},
       5},
      {"450 busy",
       {"RETR", "450 File unavailable, busy.", FtpRule::kReply, 0, false, "release.manifest"},
       6},
      {"451 local error",
       {"RETR", "451 Local error in processing.", FtpRule::kReply, 0, false, "release.manifest"},
       6},
      {"the connection dropped", {"RETR", "", FtpRule::kClose, 0, false, "release.manifest"}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server();
    server->AddRule(row.rule);
    const ServerFiles before = Snapshot(*server);
    const ProgramRun run = Publish(*server);
    if (row.exit_code < 0) {
      EXPECT_NE(run.exit_code, 0) << run.Both();
    } else {
      EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    }
    EXPECT_EQ(run.out.find("this is its first"), std::string::npos) << run.out;
    EXPECT_EQ(Snapshot(*server), before);
  }
}

// A plain "no such file", or a 550 for a file the folder's listing lacks, is
// a first publish as before.
TEST_F(PublishSerials, AManifestPlainlyAbsentIsAFirstPublish) {
  struct Row {
    const char* name;
    std::optional<FtpRule> rule;
  } rows[] = {
      {"550 No such file", std::nullopt},
      {"550 No such file, and no listing", FtpRule{"NLST", "550 No files found.", FtpRule::kReply}},
      // The look's two downloads only: the signature, then the manifest.
      {"a 550 that does not say, for an unlisted file",
       FtpRule{"RETR", "550 Failed to open file.", FtpRule::kReply, 2, false, "release.manifest"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server(0);
    if (row.rule) server->AddRule(*row.rule);
    const ProgramRun run = Publish(*server);
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_NE(run.out.find("this is its first"), std::string::npos) << run.out;
    EXPECT_EQ(ServerSerial(*server), 1);
    EXPECT_NE(folder_.Read("versao-serials.txt").find(RecordLine(1, *server)), std::string::npos);
  }
}

// The serial rises above the server's manifest, the maker's record and an
// installation's versao.state; a long jump and one that leaves no room for
// a later release are refused unless given; the record follows each publish.
TEST_F(PublishSerials, TheSerialOnlyRises) {
  constexpr std::int64_t kLast = INT64_MAX;
  struct Row {
    const char* name;
    std::int64_t server;                 // 0: no manifest
    std::optional<std::int64_t> record;  // for this destination
    std::optional<std::int64_t> state;   // --state
    std::vector<std::string> options;
    int exit_code;
    std::int64_t published;  // the server's serial after
    const char* says;
  } rows[] = {
      {"one above the server", 5, std::nullopt, std::nullopt, {}, 0, 6, ""},
      {"the record above the server", 5, 40, std::nullopt, {}, 0, 41, ""},
      {"the record where the manifest is gone", 0, 40, std::nullopt, {}, 0, 41, ""},
      {"the server above the record", 5, 3, std::nullopt, {}, 0, 6, ""},
      {"--serial at the record",
       0,
       40,
       std::nullopt,
       {"--serial", "40"},
       5,
       0,
       "is not above 40, the serial publish last put on this server"},
      {"--serial at the server's",
       5,
       std::nullopt,
       std::nullopt,
       {"--serial", "5"},
       5,
       5,
       "is not above 5"},
      {"--serial far above", 5, std::nullopt, std::nullopt, {"--serial", "3000"}, 0, 3000, ""},
      {"--serial below --state", 5, std::nullopt, 100, {"--serial", "50"}, 5, 5, "is below 100"},
      {"--state raises it", 5, std::nullopt, 10, {}, 0, 11, ""},
      {"a long jump from --state", 5, std::nullopt, 3000, {}, 5, 5, "give it with --serial"},
      {"a long jump given", 5, std::nullopt, 3000, {"--serial", "3001"}, 0, 3001, ""},
      {"a server one below the last", 5, kLast - 1, std::nullopt, {}, 5, 5, "no room"},
      {"a server at the last", kLast, std::nullopt, std::nullopt, {}, 5, kLast, "no room"},
      {"--serial at the last",
       5,
       std::nullopt,
       std::nullopt,
       {"--serial", std::to_string(kLast)},
       5,
       5,
       "no room for a later release"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server(row.server);
    folder_.Write("versao-serials.txt",
                  "7 other.host:21/elsewhere\n" +
                      (row.record ? RecordLine(*row.record, *server) : std::string()));
    std::vector<std::string> options = row.options;
    if (row.state) {
      folder_.Write("versao.state", "serial " + std::to_string(*row.state) + "\n");
      options.insert(options.end(), {"--state", folder_ / "versao.state"});
    }
    const ProgramRun run = Publish(*server, options);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    EXPECT_EQ(ServerSerial(*server), row.published);
    EXPECT_NE(run.Both().find(row.says), std::string::npos) << run.Both();
    if (row.exit_code == 0) {
      EXPECT_NE(folder_.Read("versao-serials.txt").find(RecordLine(row.published, *server)),
                std::string::npos);
      EXPECT_NE(folder_.Read("versao-serials.txt").find("7 other.host:21/elsewhere\n"),
                std::string::npos)
          << "another destination's line stays";
    }
  }
}

// A record or a --state that cannot be read stops publish before a server
// is asked.
TEST_F(PublishSerials, AnUnreadableFloorIsALocalFailure) {
  struct Row {
    const char* name;
    std::string record;
    std::vector<std::string> options;
  } rows[] = {
      {"a record line without a destination", "40\n", {}},
      {"a record line without a number", "x 127.0.0.1:21/exemplo.com\n", {}},
      {"no such --state", "", {"--state", "missing.state"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server();
    folder_.Write("versao-serials.txt", row.record);
    std::vector<std::string> options = row.options;
    if (!options.empty()) options.back() = folder_ / options.back();
    const ProgramRun run = Publish(*server, options);
    EXPECT_EQ(run.exit_code, 3) << run.Both();
    EXPECT_EQ(ServerSerial(*server), 5);
  }
}

// With --history the record is kept in the history folder.
TEST_F(PublishSerials, KeepsTheRecordInTheHistoryFolder) {
  auto server = Server();
  const ProgramRun run = Publish(*server, {"--history", folder_ / "history", "--drop-frames"});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(folder_.Read("history/versao-serials.txt"), RecordLine(6, *server));
  EXPECT_EQ(run.out.find("none publish wrote"), std::string::npos) << run.out;
}

// The build the server lists already, by SHA-256 or by file version, is not
// sent again (nor patched: no frame is made) unless --republish.
TEST_F(PublishSerials, TheSameBuildAgainIsRefused) {
  const std::string versioned = testing::PeImage(FileVersion{{2, 0, 0, 0}});
  struct Row {
    const char* name;
    std::string listed;  // the server's kestrunen.exe
    std::string build;   // the release's
    std::vector<std::string> options;
    int exit_code;
    const char* says;
    const char* report = nullptr;  // a report file the release adds
  } rows[] = {
      {"the same bytes",
       kNewBuild,
       kNewBuild,
       {},
       5,
       "already published as serial 5 (the same SHA-256, and every other file as listed)"},
      {"the same bytes, with --history",
       kNewBuild,
       kNewBuild,
       {"--history", "history"},
       5,
       "already published as serial 5"},
      {"the same file version",
       versioned,
       versioned + "rebuilt",
       {},
       5,
       "already published as serial 5 (the same file version 2.0.0.0)"},
      {"the same bytes, --republish", kNewBuild, kNewBuild, {"--republish"}, 0, ""},
      {"another build", "MZ old build\n", kNewBuild, {}, 0, ""},
      {"the same build with a new report", kNewBuild, kNewBuild, {}, 0, "", "new report\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    previous_.files = {{"cliente/kestrune.exe", row.listed}, {"cliente/kestrunen.exe", row.listed}};
    folder_.Write("release/kestrune.exe", row.build);
    folder_.Write("release/kestrunen.exe", row.build);
    std::filesystem::remove_all(folder_ / "release/report");
    if (row.report != nullptr) folder_.Write("release/report/folha.rpt", row.report);
    auto server = Server();
    const ServerFiles before = Snapshot(*server);
    std::vector<std::string> options = row.options;
    if (options.size() == 2 && options[0] == "--history") options[1] = folder_ / options[1];
    const ProgramRun run = Publish(*server, options);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    EXPECT_NE(run.Both().find(row.says), std::string::npos) << run.Both();
    if (row.exit_code != 0) {
      EXPECT_EQ(Snapshot(*server), before);
      EXPECT_EQ(run.out.find("made the"), std::string::npos) << "no frame is made\n" << run.out;
    }
  }
}

// Without --history the live release's patches and packed copies are not
// removed unless --drop-frames.
TEST_F(PublishSerials, FramesGoOnlyOnPurpose) {
  previous_.frames = {{"cliente/" + kFrame, "a packed copy", ""}};
  {
    auto server = Server();
    const ServerFiles before = Snapshot(*server);
    const ProgramRun run = Publish(*server);
    EXPECT_EQ(run.exit_code, 5) << run.Both();
    EXPECT_NE(run.Both().find("would be removed (cliente/" + kFrame + ")"), std::string::npos)
        << run.Both();
    EXPECT_EQ(Snapshot(*server), before);
  }
  {
    auto server = Server();
    const ProgramRun run = Publish(*server, {"--drop-frames"});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_FALSE(server->File("exemplo.com/web/cliente/" + kFrame));
  }
}

// Files in the history folder publish did not write are named, and no base.
TEST_F(PublishSerials, NamesForeignFilesInTheHistory) {
  const std::string zero = "000000-" + Sha256Hex(Sha256Of(std::string("z"))) + ".exe";
  folder_.Write("history/" + zero, "z");
  folder_.Write("history/notes.txt", "the maker's notes");
  auto server = Server();
  const ProgramRun run = Publish(*server, {"--history", folder_ / "history", "--drop-frames"});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  for (const std::string& name : {zero, std::string("notes.txt")}) {
    EXPECT_NE(run.out.find("warning: \"" + (folder_ / "history") + PathSeparator() + name +
                           "\" in the history folder is none publish wrote"),
              std::string::npos)
        << run.out;
  }
  EXPECT_EQ(folder_.Read("history/" + zero), "z") << "never removed";
}

// The record goes where a maker keeps it: the history folder, else beside the
// key; a key handed over without a file leaves it in the current folder.
TEST(SerialRecordPlace, FollowsTheHistoryElseTheKey) {
  const std::string sep = PathSeparator();
  const struct {
    const char* history;
    const char* key;
    std::string path;
  } rows[] = {
      {"hist", "keys/maker.pem", "hist" + sep + "versao-serials.txt"},
      {"", "keys/maker.pem", "keys" + sep + "versao-serials.txt"},
      {"", "-", "versao-serials.txt"},
      {"", "/dev/fd/3", "versao-serials.txt"},
      {"", "env:VERSAO_SIGNING_KEY", "versao-serials.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(SerialRecordPath(row.history, row.key), row.path);
  }
}

}  // namespace
}  // namespace versao
