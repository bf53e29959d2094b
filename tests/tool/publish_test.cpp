// publish before it sends anything: what it refuses, and what --dry-run
// shows, against a scripted server that must not be contacted.
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/signing.h"
#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

class PublishCommand : public ::testing::Test {
 protected:
  PublishCommand() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", "MZ current build\n");
    folder_.Write("release/kestrunen.exe", "MZ new build\n");
    folder_.Write("release/report/folha.rpt", "report\n");
    folder_.Write("release/report/old.rpt.sig", "a signature of an earlier release");
  }

  std::string Url() const {
    return "ftp://maker@127.0.0.1:" + std::to_string(server_.Port()) + "/exemplo.com";
  }

  ProgramRun Publish(std::vector<std::string> head) {
    head.insert(head.begin(), "publish");
    for (const std::string& arg : {folder_ / "maker.pem", folder_ / "release", Url()}) {
      head.push_back(arg);
    }
    return RunTool(head);
  }

  FtpScriptServer server_;
  TempFolder folder_;
};

TEST_F(PublishCommand, DryRunListsThePlanAndSendsNothing) {
  const ProgramRun run = Publish({"--dry-run", "--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  for (const char* expected : {"would upload it and its signature to \"exemplo.com/web/report/\"",
                               "would rename them to \"exemplo.com/web/cliente/kestrunen.exe\"",
                               "would rename them to \"exemplo.com/web/report/folha.rpt\""}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("old.rpt"), std::string::npos) << run.out;
  // kestrunen.exe, the file every update starts from, goes last.
  EXPECT_GT(run.out.rfind("cliente/kestrunen.exe"), run.out.rfind("report/folha.rpt"));
  EXPECT_EQ(server_.Connections(), 0);
  EXPECT_FALSE(folder_.Has("release/kestrunen.exe.sig"));
}

// Each refusal comes before any signature is written or the server is
// contacted, on one line.
TEST_F(PublishCommand, RefusesBeforeSendingAnything) {
  const SigningKeyPair other = GenerateSigningKey();
  const std::string other_key = Base64Encode(other.public_key_spki);
  SettingsFile settings;
  settings.signing_key = other_key;
  folder_.Write("versao.ini", settings.Text());
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string expected;
  } rows[] = {
      {"another SigningKey", {"--signing-key", other_key}, "do not hold with SigningKey="},
      {"another key in the settings",
       {"--settings", folder_ / "versao.ini"},
       "do not hold with SigningKey="},
      {"a compressed SigningKey",
       {"--signing-key", testing::kCompressedSigningKey},
       "is not a base64 ECDSA P-256 SigningKey"},
      {"no SigningKey at all", {}, "expects one of --settings versao.ini or --signing-key KEY"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = Publish(row.options);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find(row.expected), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("versao-tool publish: ", 0), 0u) << run.err;
    EXPECT_FALSE(folder_.Has("release/kestrunen.exe.sig"));
  }
  folder_.Write("release/kestrunen.exe", "");
  const ProgramRun run = Publish({"--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is empty"), std::string::npos) << run.err;
  EXPECT_EQ(server_.Connections(), 0);
}

// The password is never taken from the address, where process lists and
// shell histories would show it.
TEST_F(PublishCommand, RefusesAPasswordInTheAddress) {
  const ProgramRun run = RunTool(
      {"publish", "--signing-key", testing::kSigningKey, folder_ / "maker.pem", folder_ / "release",
       "ftp://maker:Secret12@127.0.0.1:" + std::to_string(server_.Port()) + "/exemplo.com"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("VERSAO_FTP_PASSWORD"), std::string::npos) << run.err;
  EXPECT_EQ(run.Both().find("Secret12"), std::string::npos) << run.Both();
  EXPECT_EQ(server_.Connections(), 0);
}

}  // namespace
}  // namespace versao
