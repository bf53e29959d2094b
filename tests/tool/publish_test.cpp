// publish before it writes anything: what it refuses, and what --dry-run
// shows after a look that changes nothing, against a scripted server.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base64.h"
#include "platform/signing.h"
#include "support/ftp_script_server.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/server_release.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

const char kPassword[] = "Maker12!";
const char* const kWritingCommands[] = {"STOR", "DELE", "RNFR", "RNTO",
                                        "MKD",  "RMD",  "APPE", "SITE"};

// The commands among `commands` that change a server.
// The writing commands, but the lock's own (made and removed again by every
// run that takes it): what changes the release.
std::vector<std::string> Writes(const std::vector<std::string>& commands) {
  std::vector<std::string> writes;
  for (const std::string& command : commands) {
    if (command == "MKD .versao-lock" || command == "RMD .versao-lock" ||
        command == "STOR holder.txt" || command == "DELE holder.txt") {
      continue;
    }
    for (const char* verb : kWritingCommands) {
      if (command.rfind(std::string(verb) + " ", 0) == 0) writes.push_back(command);
    }
  }
  return writes;
}

class PublishCommand : public ::testing::Test {
 protected:
  PublishCommand() {
    server_.SetAccount("maker", kPassword);
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", "MZ current build\n");
    folder_.Write("release/kestrunen.exe", "MZ new build\n");
    folder_.Write("release/report/folha.rpt", "report\n");
    folder_.Write("release/report/old.rpt.sig", "a signature of an earlier release");
  }

  std::string Url(const std::string& folder = "exemplo.com") const {
    return "ftp://maker@127.0.0.1:" + std::to_string(server_.Port()) + "/" + folder;
  }

  ProgramRun Publish(std::vector<std::string> head, const std::string& url = std::string()) {
    head.insert(head.begin(), "publish");
    for (const std::string& arg :
         {folder_ / "maker.pem", folder_ / "release", url.empty() ? Url() : url}) {
      head.push_back(arg);
    }
    return RunTool(head);
  }

  // A previous release of the key's on the server, serial 5.
  void ServePrevious(const std::string& build, const std::string& key = testing::kPkcs8KeyPem) {
    ServePrevious(build, build, key);
  }
  // The same, with a server copy (kestrune.exe) other than its new build.
  void ServePrevious(const std::string& server_copy, const std::string& build,
                     const std::string& key) {
    testing::ServerRelease previous;
    previous.serial = 5;
    previous.private_key_pem = key;
    previous.files = {{"cliente/kestrune.exe", server_copy}, {"cliente/kestrunen.exe", build}};
    previous.ServeFrom(server_);
  }

  FtpScriptServer server_;
  TempFolder folder_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// A dry run logs in and looks, and sends no command that changes the
// server; it shows the versions, the uploads and what it would remove.
TEST_F(PublishCommand, DryRunLooksAndChangesNothing) {
  ServePrevious("MZ old build\n");
  server_.AddFile("exemplo.com/web/report/dropped.rpt", "a report no longer published");
  const auto before = server_.FileNames();
  const ProgramRun run = Publish({"--dry-run", "--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  for (const char* expected :
       {"version: cliente/kestrunen.exe - (the server's manifest: -)",
        "version: report/folha.rpt - (not in the server's manifest)",
        "would upload it and its signature to \"exemplo.com/web/report/\"",
        "would rename them to \"exemplo.com/web/cliente/kestrunen.exe\"",
        "would rename them to \"exemplo.com/web/report/folha.rpt\"", "(serial 6)",
        "would remove \"exemplo.com/web/report/dropped.rpt\": the new manifest does not list it"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("old.rpt"), std::string::npos) << run.out;
  // kestrunen.exe, the file every update starts from, goes last.
  EXPECT_GT(run.out.rfind("cliente/kestrunen.exe"), run.out.rfind("report/folha.rpt"));
  EXPECT_EQ(Writes(server_.Commands()), std::vector<std::string>());
  EXPECT_EQ(server_.FileNames(), before);
  EXPECT_FALSE(folder_.Has("release/kestrunen.exe.sig"));
}

// Each refusal comes before any signature is written or the server is
// contacted, on one line.
TEST_F(PublishCommand, RefusesBeforeSendingAnything) {
  const SigningKeyPair other = GenerateSigningKey();
  const std::string other_key = Base64Encode(other.public_key_spki);
  SettingsFile settings;
  settings.signing_key = other_key;
  settings.port = server_.Port();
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
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("is empty"), std::string::npos) << run.err;
  EXPECT_EQ(server_.Connections(), 0);
}

// A release folder with entries a release does not have is refused, naming
// each: nothing there is left out unseen.
TEST_F(PublishCommand, RefusesAReleaseFolderWithUnknownEntries) {
  struct Row {
    const char* name;
    std::string entry;
    std::string expected;
  } rows[] = {
      {"Report for report", "Report/a.rpt", "\"Report\" (the server's folder is report/"},
      {"a folder inside report", "report/sub/a.rpt", "\"report/sub\" (a folder inside report/)"},
      {"another file at the top", "notes.txt", "\"notes.txt\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder release;
    release.Write("kestrune.exe", "MZ current build\n");
    release.Write("kestrunen.exe", "MZ new build\n");
    release.Write(row.entry, "x");
    const ProgramRun run = RunTool({"publish", "--signing-key", testing::kSigningKey,
                                    folder_ / "maker.pem", release.Path().string(), Url()});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("holds what a release does not"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(row.expected), std::string::npos) << run.err;
  }
  EXPECT_EQ(server_.Connections(), 0);
}

// The address and the settings file name the same server and folder, or
// installations would never see the release.
TEST_F(PublishCommand, RefusesAnAddressTheSettingsDisagreeWith) {
  SettingsFile settings;
  settings.port = server_.Port();
  struct Row {
    const char* name;
    std::string url;
    std::string expected;
  } rows[] = {
      {"another folder", Url("outro.com"), "the folder \"outro.com\" against RemoteSiteFolder"},
      {"another host", "ftp://maker@localhost:" + std::to_string(server_.Port()) + "/exemplo.com",
       "the host \"localhost\" against ServerHost=127.0.0.1"},
      {"another port", "ftp://maker@127.0.0.1:21/exemplo.com", "the port 21 against ServerPort="},
  };
  folder_.Write("install/versao.ini", settings.Text());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = Publish({"--settings", folder_ / "install/versao.ini"}, row.url);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_NE(run.err.find(row.expected), std::string::npos) << run.err;
  }
  EXPECT_EQ(server_.Connections(), 0);
}

// A Windows executable without a file version cannot be told from an older
// build: refused unless the maker says so.
TEST_F(PublishCommand, RefusesAnUnversionedExecutableUnlessAllowed) {
  folder_.Write("release/kestrunen.exe", testing::PeImage(std::nullopt));
  ProgramRun run = Publish({"--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_NE(run.err.find("kestrunen.exe\" is a Windows executable without a file version"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("--allow-unversioned"), std::string::npos) << run.err;
  EXPECT_EQ(server_.Connections(), 0);

  run = Publish({"--dry-run", "--allow-unversioned", "--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("warning: "), std::string::npos) << run.out;
}

// A build older than what installations hold is refused: older than the
// build the server's manifest lists, or than the installation's own.
TEST_F(PublishCommand, RefusesADowngrade) {
  folder_.Write("release/kestrunen.exe", testing::PeImage(FileVersion{{1, 9, 0, 0}}));
  folder_.Write("release/kestrune.exe", testing::PeImage(FileVersion{{1, 9, 0, 0}}));
  {
    SCOPED_TRACE("older than the server's manifest");
    ServePrevious(testing::PeImage(FileVersion{{2, 0, 0, 0}}));
    const ProgramRun run = Publish({"--signing-key", testing::kSigningKey});
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_NE(run.err.find("has 1.9.0.0, older than the 2.0.0.0 that the server's manifest "
                           "(serial 5) lists"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Writes(server_.Commands()), std::vector<std::string>());
  }
  // The build installations take is the listed kestrunen.exe; the listed
  // server copy, whatever its version, says nothing of what they hold.
  struct Listed {
    const char* name;
    FileVersion server_copy;
    FileVersion new_build;
    int exit_code;
    const char* expected;  // in stderr, or in stdout when it is accepted
  } rows[] = {
      {"older than the listed new build only",
       {{1, 0, 0, 0}},
       {{2, 0, 0, 0}},
       5,
       "has 1.9.0.0, older than the 2.0.0.0 that the server's manifest (serial 5) lists"},
      {"older than the listed server copy only",
       {{2, 0, 0, 0}},
       {{1, 0, 0, 0}},
       0,
       "version: cliente/kestrunen.exe 1.9.0.0 (the server's manifest: 1.0.0.0)"},
  };
  for (const Listed& row : rows) {
    SCOPED_TRACE(row.name);
    ServePrevious(testing::PeImage(row.server_copy), testing::PeImage(row.new_build),
                  testing::kPkcs8KeyPem);
    const ProgramRun run = Publish({"--dry-run", "--signing-key", testing::kSigningKey});
    EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    EXPECT_NE((row.exit_code == 0 ? run.out : run.err).find(row.expected), std::string::npos)
        << run.Both();
  }
  {
    SCOPED_TRACE("older than the installed build");
    FtpScriptServer fresh;
    SettingsFile settings;
    settings.port = fresh.Port();
    folder_.Write("install/versao.ini", settings.Text());
    folder_.Write("install/kestrune.exe", testing::PeImage(FileVersion{{2, 0, 0, 0}}));
    const ProgramRun run =
        RunTool({"publish", "--settings", folder_ / "install/versao.ini", folder_ / "maker.pem",
                 folder_ / "release", "ftp://maker@127.0.0.1:" + std::to_string(fresh.Port())});
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_NE(run.err.find("has 1.9.0.0, older than the installed"), std::string::npos) << run.err;
    EXPECT_EQ(fresh.Connections(), 0);
  }
  EXPECT_FALSE(folder_.Has("release/kestrunen.exe.sig"));
}

// The serial rises above both the server's manifest and the versao.state of
// the installation beside --settings: an installation that took a release
// the server no longer shows (a server put back from an old copy) refuses
// every serial up to the one it holds.
TEST_F(PublishCommand, SerialRisesAboveTheInstallationsState) {
  SettingsFile settings;
  struct Row {
    const char* name;
    bool server_manifest;  // serial 5
    const char* state;     // the installation's versao.state
    const char* expected;
  } rows[] = {
      {"the state above the server's manifest", true, "serial 9\n", "(serial 10)"},
      {"the state and no manifest on the server", false, "serial 9\n", "(serial 10)"},
      {"the state below the server's manifest", true, "serial 3\n", "(serial 6)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount("maker", kPassword);
    if (row.server_manifest) {
      testing::ServerRelease previous;
      previous.serial = 5;
      previous.files = {{"cliente/kestrune.exe", "MZ old build\n"},
                        {"cliente/kestrunen.exe", "MZ old build\n"}};
      previous.ServeFrom(server);
    }
    settings.port = server.Port();
    folder_.Write("install/versao.ini", settings.Text());
    folder_.Write("install/versao.state", row.state);
    const ProgramRun run =
        Publish({"--dry-run", "--settings", folder_ / "install/versao.ini"},
                "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com");
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_NE(run.out.find(row.expected), std::string::npos) << run.out;
  }
}

// A manifest on the server that this key does not verify means another
// key: refused, saying what a key change does, unless --new-key.
TEST_F(PublishCommand, RefusesAKeyThatDoesNotVerifyTheServersManifest) {
  const SigningKeyPair previous_key = GenerateSigningKey();
  ServePrevious("MZ old build\n", previous_key.private_key_pem);
  const auto before = server_.FileNames();
  ProgramRun run = Publish({"--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 5);
  for (const char* expected : {"does not verify with this key", "--new-key",
                               "every installation whose versao.ini holds the old SigningKey"}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
  }
  EXPECT_EQ(Writes(server_.Commands()), std::vector<std::string>());
  EXPECT_EQ(server_.FileNames(), before);

  // With --new-key the serial still rises above the old key's.
  run = Publish({"--dry-run", "--new-key", "--signing-key", testing::kSigningKey});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("(serial 6)"), std::string::npos) << run.out;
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
