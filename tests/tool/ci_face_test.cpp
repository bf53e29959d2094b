// The tool as a CI job meets it: --json lines a script parses, an exit code
// for each way a run stops, and the final check of publish made with the
// account installations use.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/json_lines.h"
#include "tool/run_program.h"
#include "tool/server_release.h"
#include "tool/settings_files.h"
#include "tools/support/line_output.h"

namespace versao {
namespace {

using testing::FtpRule;
using testing::FtpScriptServer;
using testing::JsonObject;
using testing::ParseJsonLine;
using testing::ParseJsonLines;
using testing::ProgramRun;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

const char kPassword[] = "Maker12!";

// Whatever a server sends, the string stays JSON a reader takes, and reads
// back as the text (bytes that are not UTF-8 as U+FFFD).
TEST(JsonLinesTest, EscapesEveryTextIntoAStringAReaderTakes) {
  const struct Row {
    const char* name;
    std::string text;
    std::string json;
    std::string read_back;
  } rows[] = {
      {"plain", "ok", "\"ok\"", "ok"},
      {"quotes and backslashes", "a \"b\" \\c", "\"a \\\"b\\\" \\\\c\"", "a \"b\" \\c"},
      {"line breaks and tabs", "a\r\nb\tc", "\"a\\r\\nb\\tc\"", "a\r\nb\tc"},
      {"other control characters", std::string("a\x1b[2J\x01\x7f", 7),
       "\"a\\u001b[2J\\u0001\\u007f\"", std::string("a\x1b[2J\x01\x7f", 7)},
      {"a NUL", std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"bytes that are not UTF-8", "k\xff\xfe.zst", "\"k\xef\xbf\xbd\xef\xbf\xbd.zst\"",
       "k\xef\xbf\xbd\xef\xbf\xbd.zst"},
      {"UTF-8 kept", "relat\xc3\xb3rio", "\"relat\xc3\xb3rio\"", "relat\xc3\xb3rio"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string json = JsonString(row.text);
    EXPECT_EQ(json, row.json);
    const std::optional<JsonObject> object = ParseJsonLine("{\"text\":" + json + "}");
    ASSERT_TRUE(object) << json;
    EXPECT_EQ(object->at("text"), row.read_back);
  }
}

// Every line of a --json run is an object of a known kind with its text,
// and the last one is the result, with the run's exit code and, when it
// failed, why; nothing else is on standard output and no password either.
void ExpectJsonRun(const ProgramRun& run, const std::vector<std::string>& texts = {}) {
  const std::vector<JsonObject> objects = ParseJsonLines(run.out);
  ASSERT_FALSE(objects.empty()) << run.Both();
  const std::set<std::string> kinds = {"ok", "warning", "failed", "skipped", "say", "progress"};
  for (std::size_t at = 0; at + 1 < objects.size(); ++at) {
    const JsonObject& object = objects[at];
    EXPECT_EQ(object.count("unreadable"), 0u) << object.begin()->second;
    if (object.count("kind") == 0) continue;
    EXPECT_EQ(kinds.count(object.at("kind")), 1u) << object.at("kind");
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.count("text"), 1u);
  }
  const JsonObject& result = objects.back();
  ASSERT_EQ(result.count("kind"), 1u) << run.out;
  EXPECT_EQ(result.at("kind"), "result");
  EXPECT_EQ(result.at("exit"), std::to_string(run.exit_code));
  EXPECT_EQ(result.at("reason").empty(), run.exit_code == 0) << result.at("reason");
  EXPECT_EQ(run.out.find(kPassword), std::string::npos);
  for (const std::string& text : texts) {
    bool found = false;
    for (const JsonObject& object : objects) {
      for (const auto& [key, value] : object)
        found = found || value.find(text) != std::string::npos;
    }
    EXPECT_TRUE(found) << text << "\n" << run.out;
  }
}

class CiFace : public ::testing::Test {
 protected:
  CiFace() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", "MZ current build\n");
    folder_.Write("release/kestrunen.exe", "MZ new build\n");
    folder_.Write("release/report/folha.rpt", "new report\n");
    previous_.serial = 5;
    previous_.files = {{"cliente/kestrune.exe", "MZ old build\n"},
                       {"cliente/kestrunen.exe", "MZ old build\n"}};
    server_.SetAccount("maker", kPassword);
    previous_.ServeFrom(server_);
    settings_.port = server_.Port();
    settings_.user = "maker";
    settings_.SamePasswordEverywhere(kPassword);
    WriteSettings();
  }

  void WriteSettings() {
    install_.Write("versao.ini", settings_.Text());
    std::filesystem::permissions(
        install_.Path() / "versao.ini",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  std::string Address() const {
    return "ftp://maker@127.0.0.1:" + std::to_string(server_.Port()) + "/exemplo.com";
  }

  std::vector<std::string> Publish(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"publish", "--timeout", "5"};
    args.insert(args.end(), options.begin(), options.end());
    if (std::find(options.begin(), options.end(), "--settings") == options.end()) {
      args.insert(args.end(), {"--signing-key", testing::kSigningKey});
    }
    args.insert(args.end(), {folder_ / "maker.pem", folder_ / "release", Address()});
    return args;
  }

  TempFolder folder_;
  TempFolder install_;
  testing::ServerRelease previous_;
  FtpScriptServer server_;
  SettingsFile settings_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// doctor, publish, verify and check, each with --json, as a CI job reads
// them: a publish, the doctor that follows it, the build's signature that
// publish wrote, and the settings; then a run that fails with a server's
// text full of quotes, control characters and bytes that are not UTF-8.
TEST_F(CiFace, JsonLinesOfEachCommandParse) {
  {
    SCOPED_TRACE("publish");
    const ProgramRun run = RunTool(Publish({"--json"}));
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    ExpectJsonRun(run, {"the release is published and every file checks out"});
  }
  {
    SCOPED_TRACE("doctor");
    const ProgramRun run = RunTool({"doctor", "--json", "--timeout", "5", install_ / "versao.ini"});
    ExpectJsonRun(run, {"logged in to 127.0.0.1:"});
  }
  {
    SCOPED_TRACE("verify");
    const ProgramRun run =
        RunTool({"verify", "--json", testing::kSigningKey, folder_ / "release/kestrunen.exe"});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    ExpectJsonRun(run, {"holds for"});
  }
  {
    SCOPED_TRACE("check, fit");
#ifdef _WIN32
    // On Windows clear passwords are a problem of their own until protected.
    ASSERT_EQ(RunTool({"protect", install_ / "versao.ini"}).exit_code, 0);
#endif
    const ProgramRun run = RunTool({"check", "--json", install_ / "versao.ini"});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    ExpectJsonRun(run, {"has every key", "trusts: key"});
  }
  {
    SCOPED_TRACE("check, with problems");
    install_.Write("bad.ini", "[update]\nServerPort=x\n");
    const ProgramRun run = RunTool({"check", "--json", install_ / "bad.ini"});
    EXPECT_EQ(run.exit_code, 1) << run.Both();
    ExpectJsonRun(run, {"problems in"});
    EXPECT_NE(run.out.find("{\"kind\":\"failed\""), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("publish, a server's hostile text");
    server_.AddRule({"STOR", "552 \"quota\" \\ \x1b[2J \xff exceeded", FtpRule::kReply});
    const ProgramRun run = RunTool(Publish({"--json"}));
    EXPECT_EQ(run.exit_code, 6) << run.Both();
    ExpectJsonRun(run, {"\"quota\" \\", "the release was not published whole"});
  }
}

// Each way a run stops has its own exit code, which a CI job acts on.
TEST_F(CiFace, ExitCodeForEachWayARunStops) {
  const std::uint16_t closed_port = [] {
    FtpScriptServer gone;
    return gone.Port();
  }();
  struct Row {
    const char* name;
    std::function<std::vector<std::string>()> args;
    int code;
  } rows[] = {
      {"publish: usage", [&] { return std::vector<std::string>{"publish"}; }, 2},
      {"publish: key file missing",
       [&] {
         std::vector<std::string> args = Publish();
         args[args.size() - 3] = folder_ / "nowhere.pem";
         return args;
       },
       3},
      {"publish: login refused",
       [&] {
         server_.SetAccount("maker", "another password");
         return Publish();
       },
       4},
      {"publish: a guard refuses (an address the settings disagree with)",
       [&] {
         settings_.port = closed_port;
         WriteSettings();
         return Publish({"--settings", install_ / "versao.ini"});
       },
       5},
      {"publish: the server cannot be reached",
       [&] {
         std::vector<std::string> args = Publish();
         args.back() = "ftp://maker@127.0.0.1:" + std::to_string(closed_port) + "/exemplo.com";
         return args;
       },
       6},
      {"publish: the final check fails (the installations' account is refused)",
       [&] {
         settings_.user = "instalacao";
         WriteSettings();
         return Publish({"--settings", install_ / "versao.ini"});
       },
       1},
      {"doctor: usage", [&] { return std::vector<std::string>{"doctor"}; }, 2},
      {"doctor: settings that stop an update",
       [&] {
         install_.Write("versao.ini", "[update]\n");
         return std::vector<std::string>{"doctor", install_ / "versao.ini"};
       },
       3},
      {"doctor: login refused",
       [&] {
         server_.SetAccount("maker", "another password");
         return std::vector<std::string>{"doctor", "--timeout", "5", install_ / "versao.ini"};
       },
       4},
      {"doctor: the server cannot be reached",
       [&] {
         settings_.port = closed_port;
         WriteSettings();
         return std::vector<std::string>{"doctor", "--timeout", "5", install_ / "versao.ini"};
       },
       6},
      // Last of the rows that ask the server: its rule stays.
      {"doctor: a check fails (the server has no release files)",
       [&] {
         server_.AddRule({"SIZE", "550 No such file.", FtpRule::kReply});
         return std::vector<std::string>{"doctor", "--timeout", "5", install_ / "versao.ini"};
       },
       1},
      {"verify: usage", [&] { return std::vector<std::string>{"verify"}; }, 2},
      {"verify: no such file",
       [&] {
         return std::vector<std::string>{"verify", testing::kSigningKey, folder_ / "nowhere"};
       },
       3},
      {"verify: the signature does not hold",
       [&] {
         folder_.Write("release/kestrunen.exe.sig", "not a signature");
         return std::vector<std::string>{"verify", testing::kSigningKey,
                                         folder_ / "release/kestrunen.exe"};
       },
       1},
      {"check: usage", [&] { return std::vector<std::string>{"check"}; }, 2},
      {"check: no such file",
       [&] {
         return std::vector<std::string>{"check", install_ / "nowhere.ini"};
       },
       3},
      {"check: problems",
       [&] {
         install_.Write("bad.ini", "[update]\n");
         return std::vector<std::string>{"check", install_ / "bad.ini"};
       },
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.SetAccount("maker", kPassword);
    settings_ = SettingsFile();
    settings_.port = server_.Port();
    settings_.user = "maker";
    settings_.SamePasswordEverywhere(kPassword);
    WriteSettings();
    std::vector<std::string> args = row.args();
    args.insert(args.begin() + 1, "--json");
    const ProgramRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, row.code) << run.Both();
    ExpectJsonRun(run);
  }
}

// The final check reads the release as an installation does: with the
// settings' account and this month's password when --settings holds them;
// without, it says that it checked as the maker.
TEST_F(CiFace, TheFinalCheckSaysWhoseAccountItUsed) {
  {
    SCOPED_TRACE("as the maker");
    const ProgramRun run = RunTool(Publish());
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_NE(run.out.find("checked as the maker's account maker"), std::string::npos) << run.out;
  }
  {
    SCOPED_TRACE("as the installations");
    settings_.user = "instalacao";
    WriteSettings();
    const ProgramRun run = RunTool(Publish({"--republish", "--settings", install_ / "versao.ini"}));
    EXPECT_EQ(run.exit_code, 1) << run.Both();
    EXPECT_EQ(run.out.find("checked as the maker's account"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("failed: cannot log in to 127.0.0.1:" + std::to_string(server_.Port()) +
                           " as instalacao"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);
  }
}

// A dry run names the folders the server lacks, which a real run would make.
TEST_F(CiFace, ADryRunNamesTheFoldersItWouldMake) {
  FtpScriptServer empty;
  empty.SetAccount("maker", kPassword);
  // Only the login folder is there.
  for (const char* folder : {"exemplo.com/", "exemplo.com/web/", "exemplo.com/web/cliente/",
                             "exemplo.com/web/report/", "exemplo.com/web/schemas/"}) {
    empty.AddRule({.verb = "CWD", .reply = "550 No such folder.", .argument = folder});
  }
  std::vector<std::string> args = Publish({"--dry-run"});
  args.back() = "ftp://maker@127.0.0.1:" + std::to_string(empty.Port()) + "/exemplo.com";
  const ProgramRun run = RunTool(args);
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  for (const char* folder :
       {"exemplo.com/web/report/", "exemplo.com/web/schemas/", "exemplo.com/web/cliente/"}) {
    EXPECT_NE(run.out.find("would make the folder \"" + std::string(folder) + "\""),
              std::string::npos)
        << folder << "\n"
        << run.out;
  }
  // Where the folders are there, none is named.
  const ProgramRun there = RunTool(Publish({"--dry-run"}));
  EXPECT_EQ(there.exit_code, 0) << there.Both();
  EXPECT_EQ(there.out.find("would make the folder \"exemplo.com/web/cliente/\""), std::string::npos)
      << there.out;
}

}  // namespace
}  // namespace versao
