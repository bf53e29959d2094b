// versao-tool manifest, for a maker who uploads with another tool, and
// versao-tool verify of a release folder or a fetched manifest, decided as
// the updater decides.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/base64.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "platform/signing.h"
#include "server/release/release_manifest.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::ProgramRun;
using testing::RunTool;
using testing::TempFolder;

class ManifestCommand : public ::testing::Test {
 protected:
  ManifestCommand() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", testing::PeImage(FileVersion{{2, 0, 0, 0}}));
    folder_.Write("release/kestrunen.exe", testing::PeImage(FileVersion{{2, 0, 0, 1}}));
    folder_.Write("release/report/folha.rpt", "report\n");
  }

  ProgramRun Make(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"manifest", folder_ / "maker.pem", folder_ / "release"};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
  }

  std::optional<ReleaseManifest> Written() const {
    return ParseReleaseManifest(folder_.Read("release/release.manifest"));
  }

  TempFolder folder_;
};

// The manifest lists every file with its size, SHA-256 and version, and its
// signature is what openssl makes: the updater's check holds for it.
TEST_F(ManifestCommand, WritesASignedManifestOfTheRelease) {
  const ProgramRun run = Make();
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  const std::optional<ReleaseManifest> manifest = Written();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->serial, 1);
  ASSERT_NE(manifest->Find("cliente/kestrunen.exe"), nullptr);
  EXPECT_EQ(manifest->Find("cliente/kestrunen.exe")->version, "2.0.0.1");
  EXPECT_EQ(manifest->Find("report/folha.rpt")->sha256, Sha256Hex(Sha256Of("report\n")));
  EXPECT_EQ(manifest->Find("report/folha.rpt")->version, "-");
  const std::string signature = folder_.Read("release/release.manifest.sig");
  const std::optional<Bytes> key = Base64Decode(testing::kSigningKey);
  EXPECT_TRUE(SystemSignatureChecker().VerifyBytes(
      folder_.Read("release/release.manifest"), Bytes(signature.begin(), signature.end()), *key));
  // Where it goes, and why serial 1.
  EXPECT_NE(run.out.find("RemoteSiteFolder/web/cliente/"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("serial 1: the first"), std::string::npos) << run.out;
}

// Without --serial the serial rises above the manifest already there, and the
// line says so; --serial sets it.
TEST_F(ManifestCommand, ChoosesTheSerialAndSaysWhy) {
  ASSERT_EQ(Make({"--serial", "41"}).exit_code, 0);
  EXPECT_EQ(Written()->serial, 41);
  const ProgramRun run = Make();
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(Written()->serial, 42);
  EXPECT_NE(run.out.find("serial 42: one more than"), std::string::npos) << run.out;
  for (const char* bad : {"0", "-3", "x", "007"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Make({"--serial", bad}).exit_code, 2);
  }
}

// The rules of publish hold here too: a Windows executable needs a version.
TEST_F(ManifestCommand, RefusesAnUnversionedExecutable) {
  folder_.Write("release/kestrunen.exe", testing::PeImage(std::nullopt));
  EXPECT_EQ(Make().exit_code, 1);
  EXPECT_FALSE(folder_.Has("release/release.manifest"));
  EXPECT_EQ(Make({"--allow-unversioned"}).exit_code, 0);
}

class VerifyRelease : public ManifestCommand {
 protected:
  ProgramRun Verify(const std::string& target) {
    return RunTool({"verify", testing::kSigningKey, target});
  }
};

// A release folder passes as made; each way the updater would refuse it fails.
TEST_F(VerifyRelease, ChecksAReleaseFolderAsTheUpdaterWould) {
  ASSERT_EQ(Make().exit_code, 0);
  ProgramRun run = Verify(folder_ / "release");
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("ok: cliente/kestrunen.exe matches"), std::string::npos) << run.out;

  struct Row {
    const char* name;
    std::function<void(TempFolder&)> spoil;
    std::string expected;
  } rows[] = {
      {"a file changed after the manifest",
       [](TempFolder& folder) { folder.Write("release/report/folha.rpt", "other report\n"); },
       "the manifest lists 7 for report/folha.rpt"},
      {"a file not in the manifest",
       [](TempFolder& folder) { folder.Write("release/schemas/a.xsd", "schema"); },
       "is in the release but not in its manifest"},
      {"a signature of another key",
       [](TempFolder& folder) {
         const SigningKeyPair other = GenerateSigningKey();
         const Bytes der =
             SignBytes(other.private_key_pem, folder.Read("release/release.manifest"));
         folder.Write("release/release.manifest.sig", std::string(der.begin(), der.end()));
       },
       "failed: the manifest's signature does not hold with this SigningKey"},
      {"a listed file missing",
       [](TempFolder& folder) {
         std::filesystem::remove(folder.Path() / "release/report/folha.rpt");
       },
       "failed: report/folha.rpt is listed, but"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder copy;
    std::filesystem::copy(folder_.Path() / "release", copy.Path() / "release",
                          std::filesystem::copy_options::recursive);
    row.spoil(copy);
    run = Verify(copy / "release");
    EXPECT_EQ(run.exit_code, 1) << run.Both();
    EXPECT_NE(run.out.find(row.expected), std::string::npos) << run.out;
  }
}

// A fetched manifest is checked with whatever of its files lie beside it; the
// serial against the installation's versao.state.
TEST_F(VerifyRelease, ChecksAFetchedManifest) {
  ASSERT_EQ(Make({"--serial", "3"}).exit_code, 0);
  folder_.Write("fetched/release.manifest", folder_.Read("release/release.manifest"));
  folder_.Write("fetched/release.manifest.sig", folder_.Read("release/release.manifest.sig"));
  folder_.Write("fetched/kestrunen.exe", folder_.Read("release/kestrunen.exe"));
  ProgramRun run = Verify(folder_ / "fetched/release.manifest");
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("ok: cliente/kestrunen.exe matches"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("skipped: report/folha.rpt"), std::string::npos) << run.out;

  testing::SettingsFile settings;
  folder_.Write("install/versao.ini", settings.Text());
  folder_.Write("install/versao.state", "serial 4\n");
  run = RunTool({"verify", folder_ / "install/versao.ini", folder_ / "fetched/release.manifest"});
  EXPECT_EQ(run.exit_code, 1) << run.Both();
  EXPECT_NE(run.out.find("failed: serial 3 is lower than the 4"), std::string::npos) << run.out;

  folder_.Write("install/kestrune.exe", testing::PeImage(FileVersion{{3, 0, 0, 0}}));
  folder_.Write("install/versao.state", "serial 3\n");
  run = RunTool({"verify", folder_ / "install/versao.ini", folder_ / "fetched/release.manifest"});
  EXPECT_EQ(run.exit_code, 1) << run.Both();
  EXPECT_NE(run.out.find("older than the installed build"), std::string::npos) << run.out;
}

// With a settings file a manifest is trusted as that installation trusts
// it: after a key rotation the key its versao.state records, and always its
// RecoveryKey; the SigningKey the rotation left behind no longer.
TEST_F(VerifyRelease, TrustsTheKeysTheInstallationTrusts) {
  ASSERT_EQ(Make().exit_code, 0);
  const SigningKeyPair next = GenerateSigningKey();
  const std::string next_key = Base64Encode(next.public_key_spki);
  const std::string text = folder_.Read("release/release.manifest");
  const Bytes next_signature = SignBytes(next.private_key_pem, text);
  const std::string settings = testing::SettingsFile().Text();
  const struct {
    const char* name;
    std::string settings_text;
    std::string state;  // none when empty
    bool signed_by_next;
    std::string said;
  } rows[] = {
      {"the key versao.state records", settings, "serial 1\nkey " + next_key + "\n", true, ""},
      {"the RecoveryKey", settings + "RecoveryKey=" + next_key + "\n", "", true, ""},
      {"a new key the installation does not know", settings, "", true,
       "failed: the manifest's signature does not hold with the SigningKey of"},
      {"the SigningKey after a rotation named another", settings,
       "serial 1\nkey " + next_key + "\n", false,
       "failed: the manifest's signature does not hold with the keys that"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder install;
    install.Write("versao.ini", row.settings_text);
    if (!row.state.empty()) install.Write("versao.state", row.state);
    install.Write("release.manifest", text);
    install.Write("release.manifest.sig",
                  row.signed_by_next ? std::string(next_signature.begin(), next_signature.end())
                                     : folder_.Read("release/release.manifest.sig"));
    const ProgramRun run =
        RunTool({"verify", install / "versao.ini", install / "release.manifest"});
    EXPECT_EQ(run.exit_code, row.said.empty() ? 0 : 1) << run.Both();
    if (!row.said.empty()) {
      EXPECT_NE(run.out.find(row.said), std::string::npos) << run.out;
    }
  }
}

}  // namespace
}  // namespace versao
