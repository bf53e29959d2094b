// versao-tool state: the versao.state an installer ships, written from the
// live release when a key the installations trust verifies it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/signing.h"
#include "server/release/install_state.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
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
using testing::TempFolder;

const char kPassword[] = "Senha01;";
const std::string kPin(64, 'c');

class StateCommand : public ::testing::Test {
 protected:
  StateCommand() {
    release_.serial = 42;
    release_.files = {{"cliente/kestrune.exe", "MZ a"}, {"cliente/kestrunen.exe", "MZ b"}};
    release_.keys = {next_key_, testing::kSigningKey};
    release_.servers = {{"ftp2.example.com", 21, {}}, {"10.0.0.7", 2121, {kPin}}};
    release_.rollout = 10;
    release_.expires = 1893456000;
    server_.SetAccount("maker", kPassword);
  }

  // The live release's lines as an installation records them, to the byte.
  std::string Expected() const {
    return "serial 42\nkey " + next_key_ + "\nkey " + testing::kSigningKey +
           "\nserver ftp2.example.com 21\nserver 10.0.0.7 2121 sha256:" + kPin + "\n";
  }

  // The manifest and its signature by `private_key_pem` on the disk.
  std::string WriteManifest(const std::string& private_key_pem) {
    const std::string text = FormatReleaseManifest(release_.Manifest());
    maker_.Write("release.manifest", text);
    maker_.Write("release.manifest.sig", testing::ServerRelease::Signature(private_key_pem, text));
    return maker_ / "release.manifest";
  }

  std::string Address() const {
    return "ftp://maker@127.0.0.1:" + std::to_string(server_.Port()) + "/exemplo.com";
  }

  const SigningKeyPair next_ = GenerateSigningKey();
  const std::string next_key_ = Base64Encode(next_.public_key_spki);
  TempFolder maker_;
  FtpScriptServer server_;
  testing::ServerRelease release_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// From a manifest on the disk or from the server, the same bytes: serial,
// keys and servers of the live release, no bucket; written beside and
// renamed, so nothing else is left in the folder.
TEST_F(StateCommand, WritesTheLiveReleasesSerialKeysAndServers) {
  const std::string manifest = WriteManifest(testing::kPkcs8KeyPem);
  release_.ServeFrom(server_);
  const struct {
    const char* name;
    std::vector<std::string> source;
  } rows[] = {
      {"a manifest on the disk", {"--signing-key", testing::kSigningKey, manifest}},
      {"the server", {"--signing-key", testing::kSigningKey, Address()}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder out;
    out.Write("versao.state", "serial 3\n");
    std::vector<std::string> args = {"state"};
    args.insert(args.end(), row.source.begin(), row.source.end());
    args.push_back(out / "versao.state");
    const ProgramRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_EQ(out.Read("versao.state"), Expected());
    EXPECT_EQ(run.out, "ok: wrote \"" + (out / "versao.state") +
                           "\": serial 42, 2 keys, 2 servers, no bucket\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// With the settings an installer ships, the manifest must verify as such an
// installation trusts it: the SigningKey, the RecoveryKey, or after a
// rotation the keys a versao.state beside the settings records.
TEST_F(StateCommand, TrustsWhatTheShippedSettingsTrust) {
  testing::SettingsFile settings;
  settings.port = server_.Port();
  const struct {
    const char* name;
    std::string extra_settings;
    std::string state;  // beside the settings; none when empty
    bool signed_by_next;
    bool written;
  } rows[] = {
      {"the SigningKey", "", "", false, true},
      {"the RecoveryKey", "RecoveryKey=" + next_key_ + "\n", "", true, true},
      {"the key a previous state records", "", "serial 40\nkey " + next_key_ + "\n", true, true},
      {"a key the settings do not know", "", "", true, false},
      {"the SigningKey a rotation dropped", "", "serial 40\nkey " + next_key_ + "\n", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ServerRelease release = release_;
    if (row.signed_by_next) release.private_key_pem = next_.private_key_pem;
    FtpScriptServer server;
    server.SetAccount("maker", kPassword);
    release.ServeFrom(server);
    TempFolder installer;
    installer.Write("versao.ini", settings.Text() + row.extra_settings);
    if (!row.state.empty()) installer.Write("versao.state", row.state);
    // The address may leave the folder to the settings' RemoteSiteFolder.
    const ProgramRun run = RunTool({"state", "--settings", installer / "versao.ini",
                                    "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/",
                                    installer / "versao.state"});
    EXPECT_EQ(run.exit_code, row.written ? 0 : 1) << run.Both();
    if (row.written || !row.state.empty()) {
      EXPECT_EQ(installer.Read("versao.state"), row.written ? Expected() : row.state);
    } else {
      EXPECT_FALSE(installer.Has("versao.state"));
    }
  }
}

// A manifest no installation would take is refused by name, and the file
// to write is left as it was.
TEST_F(StateCommand, RefusesAManifestTheInstallationsWouldNotTake) {
  const SigningKeyPair stranger = GenerateSigningKey();
  const struct {
    const char* name;
    std::function<void(TempFolder&)> make;
    std::string said;
  } rows[] = {
      {"signed by another key", [&](TempFolder&) { WriteManifest(stranger.private_key_pem); },
       "the signature in release.manifest.sig does not hold for release.manifest with the "
       "SigningKey given"},
      {"no signature",
       [&](TempFolder& folder) {
         WriteManifest(testing::kPkcs8KeyPem);
         std::filesystem::remove(folder.Path() / "release.manifest.sig");
       },
       "cannot read the signature file"},
      {"not a manifest",
       [&](TempFolder& folder) {
         const std::string text = "versao-release 1\nserial 01\n";
         folder.Write("release.manifest", text);
         folder.Write("release.manifest.sig",
                      testing::ServerRelease::Signature(testing::kPkcs8KeyPem, text));
       },
       "release.manifest is signed but is not a release manifest"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder out;
    out.Write("versao.state", "serial 3\n");
    row.make(maker_);
    const ProgramRun run = RunTool({"state", "--signing-key", testing::kSigningKey,
                                    maker_ / "release.manifest", out / "versao.state"});
    EXPECT_EQ(run.exit_code, 1) << run.Both();
    EXPECT_EQ(run.err.rfind("versao-tool state: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    EXPECT_EQ(out.Read("versao.state"), "serial 3\n");
  }
}

}  // namespace
}  // namespace versao
