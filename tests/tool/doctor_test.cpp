// doctor against the scripted FTP server: what it finds on the server, and
// that it leaves the installation folder as it was.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/pe_version.h"
#include "platform/sha256.h"
#include "platform/signing.h"
#include "server/release/install_state.h"
#include "server/release/utc_time.h"
#include "support/ftp_script_server.h"
#include "support/noise_bytes.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/server_release.h"
#include "tool/settings_files.h"
#include "tools/release/zstd_encode.h"

namespace versao {
namespace {

using testing::ExpectNoPassword;
using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

const char kPassword[] = "Senha01;";
const char kRelease[] = "MZ the new build of the application\n";

std::string Signature(const std::string& private_key_pem, const std::string& contents) {
  TempFolder scratch;
  scratch.Write("release", contents);
  const Bytes der = SignFile(private_key_pem, scratch / "release");
  return std::string(der.begin(), der.end());
}

// Temporary downloads the doctor left behind in `folder`.
size_t LeftoverDownloads(const TempFolder& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    count += entry.path().filename().string().rfind("versao-doctor-", 0) == 0;
  }
  return count;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Doctor : public ::testing::Test {
 protected:
  Doctor() {
    settings_.port = server_.Port();
    settings_.SamePasswordEverywhere(kPassword);
    server_.SetAccount(settings_.user, kPassword);
    install_.Write("versao.ini", settings_.Text());
    // Clear passwords are only read from a file that is not readable by others.
    std::filesystem::permissions(
        install_.Path() / "versao.ini",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    install_.Write("kestrune.exe", "MZ the application as installed\n");
  }

  // A release as publish leaves it: the builds, their signatures and the
  // manifest, in the client folder.
  void Publish(const std::string& release) {
    release_.files = {{"cliente/kestrune.exe", release}, {"cliente/kestrunen.exe", release}};
    release_.ServeFrom(server_);
  }

  // Runs doctor and checks what every run must keep: the folder untouched,
  // no download left, no password shown.
  ProgramRun RunDoctor() {
    const auto before = install_.Files();
    const ProgramRun run = RunTool({"doctor", install_ / "versao.ini"});
    EXPECT_EQ(install_.Files(), before);
    EXPECT_EQ(LeftoverDownloads(temporary_), 0u);
    ExpectNoPassword(run.Both(), settings_);
    return run;
  }

  TempFolder temporary_;
  testing::ProgramsTemporaryFolder programs_temporary_{temporary_.Path().string()};
  FtpScriptServer server_;
  TempFolder install_;
  SettingsFile settings_;
  testing::ServerRelease release_;
};

TEST_F(Doctor, AGoodReleasePassesEveryCheck) {
  Publish(kRelease);
  const ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(run.out.find("failed:"), std::string::npos) << run.out;
  const std::string size = std::to_string(std::string(kRelease).size());
  for (const std::string& line :
       {"ok: kestrunen.exe is there (" + size + " bytes)",
        "ok: kestrunen.exe downloaded whole (" + size + " bytes)",
        std::string("ok: the signature of kestrunen.exe holds"),
        std::string("ok: no report refresh: the installation has no \"Report\" folder")}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  const auto commands = server_.Commands();
  EXPECT_TRUE(Has(commands, "CWD exemplo.com/web/cliente/"));
  EXPECT_TRUE(Has(commands, "RETR kestrunen.exe"));
}

// Each fault on the server gets its failed line and a non-zero exit.
TEST_F(Doctor, ReportsWhatTheUpdaterWouldRefuse) {
  const SigningKeyPair stranger = GenerateSigningKey();
  struct Row {
    const char* name;
    std::string release;
    std::string signature;
    std::string expected;
    bool no_signature = false;  // no signature file on the server
  } rows[] = {
      {"signed by another key", kRelease, Signature(stranger.private_key_pem, kRelease),
       "failed: the signature in kestrunen.exe.sig does not hold for kestrunen.exe"},
      {"changed after signing", std::string(kRelease) + " ",
       Signature(testing::kPkcs8KeyPem, kRelease),
       "failed: the signature in kestrunen.exe.sig does not hold for kestrunen.exe"},
      {"no signature", kRelease, "", "failed: kestrunen.exe.sig is not in the client folder", true},
      {"signature too large", kRelease, std::string(2000, 'x'),
       "failed: kestrunen.exe.sig has 2000 bytes"},
      {"empty signature", kRelease, std::string(), "failed: kestrunen.exe.sig is empty"},
      {"signature cut short", kRelease, Signature(testing::kPkcs8KeyPem, kRelease).substr(0, 40),
       "failed: kestrunen.exe.sig is not a DER ECDSA signature (40 bytes"},
      {"empty executable", "", Signature(testing::kPkcs8KeyPem, ""),
       "failed: kestrune.exe is empty (0 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    server.AddFile("kestrune.exe", row.release);
    server.AddFile("kestrunen.exe", row.release);
    if (!row.no_signature) server.AddFile("kestrunen.exe.sig", row.signature);
    settings_.port = server.Port();
    install_.Write("versao.ini", settings_.Text());
    const ProgramRun run = RunDoctor();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find(row.expected), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("versao-tool doctor: ", 0), 0u) << run.err;
  }
}

TEST_F(Doctor, AWrongPasswordStopsAtTheLogin) {
  server_.SetAccount(settings_.user, "Outra99!");
  Publish(kRelease);
  const ProgramRun run = RunDoctor();
  // A refused login, told apart from a failed check.
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_NE(run.out.find("failed: cannot log in to 127.0.0.1:"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("kestrunen.exe"), std::string::npos) << run.out;
  // The checks that need the login say so instead of vanishing.
  EXPECT_NE(run.out.find("skipped: entering the client folder \"exemplo.com/web/cliente/\" "
                         "(after the failed login)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("skipped: the release files in the client folder (after the failed "
                         "login)"),
            std::string::npos)
      << run.out;
}

// A server that stops answering: doctor gives up at its time-out, names the
// check that was waiting, and skips what needed an answer.
TEST_F(Doctor, ASilentServerFailsAtTheTimeout) {
  Publish(kRelease);
  server_.AddRule({"SIZE", "", testing::FtpRule::kNoReply, 2});
  const auto before = install_.Files();
  const ProgramRun run = RunTool({"doctor", "--timeout", "1", install_ / "versao.ini"});
  EXPECT_EQ(run.exit_code, 1) << run.Both();
  EXPECT_NE(run.out.find("failed: cannot ask the size of kestrunen.exe: Read timed out."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("skipped: the size of kestrunen.exe.sig (after the server stopped "
                         "answering)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(install_.Files(), before);
}

// Every problem of a broken settings file, not only the first; the server
// checks are skipped and say why.
TEST_F(Doctor, ListsEverySettingsProblem) {
  std::string text = settings_.Text();
  text = testing::Replaced(text, "ServerPort=" + std::to_string(settings_.port), "ServerPort=x");
  text = testing::Replaced(text, "RemoteSiteFolder=exemplo.com\n", "");
  install_.Write("versao.ini", text);
  const ProgramRun run = RunDoctor();
  // Settings that stop an update: the local kind of failure.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.out.find("failed: settings: A chave ServerPort"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("failed: settings: Falta a chave RemoteSiteFolder"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("skipped: the release files in the client folder (after the settings "
                         "problems)"),
            std::string::npos)
      << run.out;
}

// A "Report" folder without its marker: the update will refresh report/ and
// schemas/, so doctor lists both; with the marker it does not.
TEST_F(Doctor, ListsTheRefreshFoldersOnlyWhenTheMarkerIsMissing) {
  release_.files = {{"cliente/kestrune.exe", kRelease}, {"cliente/kestrunen.exe", kRelease},
                    {"report/a.rpt", "report a"},       {"report/b.rpt", "report b"},
                    {"schemas/a.xsd", "schema a"},      {"schemas/b.xsd", "schema b"}};
  release_.ServeFrom(server_);
  install_.Write("schemas/old.xsd", "schema");
  install_.Write("Report/old.rpt", "report");
  ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("ok: \"exemplo.com/web/report/\" lists 2 files to install"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ok: \"exemplo.com/web/schemas/\" lists 2 files to install"),
            std::string::npos)
      << run.out;

  install_.Write("Report/versao.txt", "1.0");
  run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("ok: no report refresh: Report"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("lists"), std::string::npos) << run.out;
}

// Every file the refresh would install is checked as the refresh checks it:
// listed in the manifest and matching it, and for installations of the
// previous updater with its N.sig: one without its N.sig, signed by another
// key, or not in the manifest at all fails by name.
TEST_F(Doctor, ChecksEveryRefreshFile) {
  const SigningKeyPair stranger = GenerateSigningKey();
  release_.files = {{"cliente/kestrune.exe", kRelease},
                    {"cliente/kestrunen.exe", kRelease},
                    {"report/folha.rpt", "report"},
                    {"report/estranho.rpt", "report"},
                    {"report/sem.rpt", "report"}};
  release_.legacy_signatures["report/estranho.rpt"] = Signature(stranger.private_key_pem, "report");
  release_.legacy_signatures["report/sem.rpt"] = std::nullopt;
  release_.ServeFrom(server_);
  server_.AddFile(release_.Remote("report/solto.rpt"), "report");
  install_.Write("Report/old.rpt", "report");
  const ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 1);
  for (const char* expected :
       {"ok: the signature of folha.rpt holds",
        "ok: folha.rpt matches its manifest entry \"report/folha.rpt\"",
        "failed: the signature in estranho.rpt.sig does not hold for estranho.rpt",
        "failed: cannot download sem.rpt.sig",
        "failed: \"report/solto.rpt\" is on the server but not in the manifest: the refresh "
        "refuses it with a box"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

// A release older than the installed build fails, as the updater refuses it;
// the same version or a newer one passes.
TEST_F(Doctor, ComparesTheReleasesFileVersionWithTheInstalledOne) {
  install_.Write("kestrune.exe", testing::PeImage(FileVersion{{2, 0, 0, 0}}));
  struct Row {
    const char* name;
    std::optional<FileVersion> server;
    bool passes;
  } rows[] = {
      {"older", FileVersion{{1, 9, 9, 9}}, false},
      {"same", FileVersion{{2, 0, 0, 0}}, true},
      {"newer", FileVersion{{2, 0, 0, 1}}, true},
      {"none", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    const std::string image = testing::PeImage(row.server);
    release_.files = {{"cliente/kestrune.exe", image}, {"cliente/kestrunen.exe", image}};
    release_.ServeFrom(server);
    settings_.port = server.Port();
    install_.Write("versao.ini", settings_.Text());
    const ProgramRun run = RunDoctor();
    EXPECT_EQ(run.exit_code, row.passes ? 0 : 1) << run.out;
    EXPECT_NE(run.out.find(std::string(row.passes ? "ok: " : "failed: ") + "kestrunen.exe has " +
                           (row.server ? row.server->ToString() : "no file version")),
              std::string::npos)
        << run.out;
  }
}

// Each fault of the manifest, as the updater meets it, gets a failed line;
// the refusal box is what every customer would see.
TEST_F(Doctor, ReportsEachManifestFault) {
  const SigningKeyPair stranger = GenerateSigningKey();
  const std::string client = "exemplo.com/web/cliente/";
  struct Row {
    const char* name;
    std::function<void(FtpScriptServer&, testing::ServerRelease&)> spoil;
    std::string state;  // versao.state of the installation, or none
    std::string expected;
  } rows[] = {
      {"missing", [&](FtpScriptServer&, testing::ServerRelease&) {}, "",
       "failed: release.manifest is not in the client folder"},
      {"unsigned",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         server.AddFile(client + kManifestName, FormatReleaseManifest(release.Manifest()));
       },
       "", "failed: release.manifest.sig is not in the client folder"},
      {"signed with another key",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         release.private_key_pem = stranger.private_key_pem;
         release.ServeFrom(server);
       },
       "", "failed: the signature in release.manifest.sig does not hold for release.manifest"},
      {"malformed",
       [&](FtpScriptServer& server, testing::ServerRelease&) {
         const std::string text = "versao-release 1\nserial 01\n";
         server.AddFile(client + kManifestName, text);
         server.AddFile(client + kManifestSignatureName,
                        testing::ServerRelease::Signature(testing::kPkcs8KeyPem, text));
       },
       "", "failed: release.manifest is signed but is not a release manifest"},
      {"an older serial",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         release.serial = 4;
         release.ServeFrom(server);
       },
       "serial 5\n",
       "failed: release.manifest has serial 4, lower than the 5 this installation accepted"},
      {"no entry for the new build",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         release.files.pop_back();
         release.ServeFrom(server);
         server.AddFile(client + "kestrunen.exe", kRelease);
       },
       "", "failed: release.manifest has no entry for cliente/kestrunen.exe"},
      {"a file that does not match its entry",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         release.ServeFrom(server);
         server.AddFile(client + "kestrunen.exe", std::string(kRelease).replace(0, 2, "ZM"));
       },
       "", "failed: kestrunen.exe does not match its manifest entry: its SHA-256 is"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    testing::ServerRelease release;
    release.files = {{"cliente/kestrune.exe", kRelease}, {"cliente/kestrunen.exe", kRelease}};
    for (const auto& [path, contents] : release.files) {
      server.AddFile(release.Remote(path), contents);
    }
    row.spoil(server, release);
    settings_.port = server.Port();
    install_.Write("versao.ini", settings_.Text());
    if (!row.state.empty()) install_.Write(kStateFileName, row.state);
    const ProgramRun run = RunDoctor();
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find(row.expected), std::string::npos) << row.expected << "\n" << run.out;
    std::filesystem::remove(install_.Path() / kStateFileName);
  }
}

// The installation's memory of the serial: an equal one passes; one that
// cannot be read counts as 0 for the updater, which doctor says.
TEST_F(Doctor, HoldsTheSerialAgainstTheInstallationsState) {
  release_.serial = 7;
  Publish(kRelease);
  install_.Write(kStateFileName, "serial 7\n");
  ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("ok: serial 7 is not below the 7 this installation accepted"),
            std::string::npos)
      << run.out;
  install_.Write(kStateFileName, "serial seven\n");
  run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("versao.state\" cannot be read as \"serial N\": the updater counts it "
                         "as 0"),
            std::string::npos)
      << run.out;
}

// A state too large to read, or a folder under its name, counts as 0 for the
// updater as any unreadable one: doctor says so instead of taking it for
// missing.
TEST_F(Doctor, SaysWhenTheStateIsTooLargeOrAFolder) {
  release_.serial = 7;
  Publish(kRelease);
  const std::filesystem::path state = install_.Path() / kStateFileName;
  const struct {
    const char* name;
    std::function<void()> make;
    const char* said;
  } rows[] = {
      {"one byte past 64 KiB",
       [&] { install_.Write(kStateFileName, "serial 7\n" + std::string(64 * 1024 - 8, '\n')); },
       "versao.state\" is larger than 64 KiB: the updater counts it as 0"},
      {"a folder", [&] { std::filesystem::create_directory(state); },
       "versao.state\" is a folder: the updater counts it as 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.make();
    const ProgramRun run = RunDoctor();
    EXPECT_NE(run.out.find(row.said), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("no versao.state"), std::string::npos) << run.out;
    std::filesystem::remove_all(state);
  }
}

// Where `line` is in `text` (npos when it is not), for the order of blocks.
size_t At(const std::string& text, const std::string& line) {
  const size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line << "\n" << text;
  return at;
}

// Every server the installation tries gets its own block of checks, headed
// by which it is, in the installation's order: the servers versao.state
// records (from the one its bucket chooses), then ServerHost.
TEST_F(Doctor, ChecksEveryServerTheInstallationTries) {
  Publish(kRelease);
  FtpScriptServer second;
  second.SetAccount(settings_.user, kPassword);
  release_.ServeFrom(second);
  const std::string host = "127.0.0.1:" + std::to_string(server_.Port());
  const std::string recorded = "127.0.0.1:" + std::to_string(second.Port());
  install_.Write(kStateFileName,
                 "serial 1\nbucket 4\nserver 127.0.0.1 " + std::to_string(second.Port()) + "\n");
  ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string first_heading =
      "server 1 of 2: " + recorded + " (named by the release that versao.state records)\n";
  const std::string second_heading = "server 2 of 2: " + host + " (the ServerHost of \"";
  EXPECT_LT(At(run.out, first_heading), At(run.out, "ok: logged in to " + recorded));
  EXPECT_LT(At(run.out, "ok: logged in to " + recorded), At(run.out, second_heading));
  EXPECT_LT(At(run.out, second_heading), At(run.out, "ok: logged in to " + host));
  EXPECT_TRUE(Has(second.Commands(), "RETR kestrunen.exe"));
  EXPECT_TRUE(Has(server_.Commands(), "RETR kestrunen.exe"));

  // A fault of one server is said under its heading; the next is checked all
  // the same.
  second.SetAccount(settings_.user, "Outra99!");
  run = RunDoctor();
  EXPECT_EQ(run.exit_code, 4) << run.out;
  const size_t failed = At(run.out, "failed: cannot log in to " + recorded);
  EXPECT_LT(At(run.out, first_heading), failed);
  EXPECT_LT(failed, At(run.out, second_heading));
  EXPECT_EQ(run.out.find("failed:", failed + 1), std::string::npos) << run.out;
}

// The manifest is trusted as the installation trusts it: after a rotation
// by the key its versao.state records, and always by its RecoveryKey; the
// SigningKey that a rotation left behind no longer.
TEST_F(Doctor, TrustsTheKeysTheInstallationTrusts) {
  const SigningKeyPair next = GenerateSigningKey();
  const std::string next_key = Base64Encode(next.public_key_spki);
  const std::string rotated = "serial 1\nkey " + next_key + "\n";
  const struct {
    const char* name;
    std::string state;  // none when empty
    std::string recovery_key;
    bool signed_by_next;
    std::string said;
  } rows[] = {
      {"the key versao.state records", rotated, "", true,
       "and its signature hold with the keys that \""},
      {"the RecoveryKey", "", next_key, true, "\" or its RecoveryKey"},
      {"the SigningKey before any rotation", "", "", false,
       "and its signature hold with the SigningKey of \""},
      {"a new key the installation does not know", "", "", true,
       "failed: the signature in release.manifest.sig does not hold for release.manifest with "
       "the SigningKey of"},
      {"the SigningKey after a rotation named another", rotated, "", false,
       "failed: the signature in release.manifest.sig does not hold for release.manifest with "
       "the keys that"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    testing::ServerRelease release = release_;
    release.files = {{"cliente/kestrune.exe", kRelease}, {"cliente/kestrunen.exe", kRelease}};
    // The builds' own .sig files stay the SigningKey's, for updaters that
    // know no other; only the manifest is signed with the next key.
    release.ServeFrom(server);
    if (row.signed_by_next) {
      server.AddFile(release.Remote(std::string("cliente/") + kManifestSignatureName),
                     testing::ServerRelease::Signature(next.private_key_pem,
                                                       FormatReleaseManifest(release.Manifest())));
    }
    settings_.port = server.Port();
    std::string text = settings_.Text();
    if (!row.recovery_key.empty()) text += "RecoveryKey=" + row.recovery_key + "\n";
    install_.Write("versao.ini", text);
    if (!row.state.empty()) install_.Write(kStateFileName, row.state);
    const ProgramRun run = RunDoctor();
    const bool fails = row.said.rfind("failed: ", 0) == 0;
    EXPECT_EQ(run.exit_code, fails ? 1 : 0) << run.out;
    EXPECT_NE(run.out.find(row.said), std::string::npos) << row.said << "\n" << run.out;
    std::filesystem::remove(install_.Path() / kStateFileName);
  }
}

// What the live release steers: the share of installations that take it,
// its expiry (a warning within a week, a failure once past), and the server
// and key lines it carries.
TEST_F(Doctor, SaysWhatTheReleaseSteers) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t day = 24 * 60 * 60;
  const struct {
    const char* name;
    std::optional<int> rollout;
    std::int64_t expires;
    std::string rollout_line;
    std::string expiry_line;
  } rows[] = {
      {"a tenth, three days left", 10, now + 3 * day + 3600,
       "rollout: 10% of installations (buckets 0-9) take this release",
       "warning: the manifest expires on " + FormatUtcTime(now + 3 * day + 3600) +
           ", in 3 days: resign it"},
      {"everyone, expired yesterday", std::nullopt, now - day,
       "rollout: every installation takes this release",
       "failed: the manifest expired on " + FormatUtcTime(now - day) +
           ": every installation refuses it as an older release; resign it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    testing::ServerRelease release;
    release.files = {{"cliente/kestrune.exe", kRelease}, {"cliente/kestrunen.exe", kRelease}};
    release.rollout = row.rollout;
    release.expires = row.expires;
    release.servers = {{"ftp2.example.com", 21, {}}};
    release.keys = {testing::kSigningKey};
    release.ServeFrom(server);
    settings_.port = server.Port();
    install_.Write("versao.ini", settings_.Text());
    const ProgramRun run = RunDoctor();
    const bool expired = row.expiry_line.rfind("failed: ", 0) == 0;
    EXPECT_EQ(run.exit_code, expired ? 1 : 0) << run.out;
    for (const std::string& line :
         {row.rollout_line, row.expiry_line, std::string("manifest: server ftp2.example.com 21"),
          "manifest: key " + std::string(testing::kSigningKey)}) {
      EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
  }
}

// A SIZE of 2^31 or more stops the updater on its progress bar, for either
// build; doctor does not say ok to it.
TEST_F(Doctor, FailsASizeTheProgressBarCannotTake) {
  for (const char* name : {"kestrune.exe", "kestrunen.exe"}) {
    SCOPED_TRACE(name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    release_.files = {{"cliente/kestrune.exe", kRelease}, {"cliente/kestrunen.exe", kRelease}};
    release_.ServeFrom(server);
    server.AddRule({"SIZE", "213 3000000000", testing::FtpRule::kReply, 0, false, name});
    settings_.port = server.Port();
    install_.Write("versao.ini", settings_.Text());
    const ProgramRun run = RunDoctor();
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find(std::string("failed: ") + name +
                           ": the server gives its size as 3000000000, 2^31 or more: the updater "
                           "stops on \"TProgressBar property out of range.\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find(std::string("ok: ") + name + " is there"), std::string::npos) << run.out;
  }
}

// What a server says reaches the terminal without its control characters.
TEST_F(Doctor, ShowsNoEscapeSequenceOfTheServers) {
  Publish(kRelease);
  server_.AddRule(
      {"PASS", "530 \x1b]0;owned\x07Login \x1b[31mincorrect\x1b[0m", testing::FtpRule::kReply});
  const ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.Both().find('\x1b'), std::string::npos) << run.Both();
  EXPECT_EQ(run.Both().find('\x07'), std::string::npos) << run.Both();
  EXPECT_NE(run.out.find("?]0;owned?Login ?[31mincorrect?[0m"), std::string::npos) << run.out;
}

// Files no installation takes are named: an unlisted one, a publish's
// leftover temporary; with a refresh due, an unlisted report fails.
TEST_F(Doctor, NamesWhatTheManifestDoesNotList) {
  Publish(kRelease);
  server_.AddFile("exemplo.com/web/cliente/notes.txt", "notes");
  server_.AddFile("exemplo.com/web/cliente/kestrunen.exe.versao-partial.sig", "half");
  server_.AddFile("exemplo.com/web/report/solto.rpt", "report");
  server_.AddFile("exemplo.com/web/cliente/kestrune.exe.versao-prev.sig", "an old build");
  ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  for (const char* expected :
       {"warning: \"cliente/notes.txt\" is on the server but not in the manifest",
        "warning: \"cliente/kestrunen.exe.versao-partial.sig\" is a temporary left by a publish",
        "warning: \"cliente/kestrune.exe.versao-prev.sig\" is the previous "
        "\"cliente/kestrune.exe\", left aside by a publish that was cut off (the next publish "
        "puts it back",
        "warning: \"report/solto.rpt\" is on the server but not in the manifest"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  install_.Write("Report/old.rpt", "report");
  install_.Write("schemas/old.xsd", "schema");
  run = RunDoctor();
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("failed: \"report/solto.rpt\" is on the server but not in the manifest: "
                         "the refresh refuses it with a box"),
            std::string::npos)
      << run.out;
}

// The refresh writes into the installation's folders of the same names: one
// that is not there makes every file of it fail.
TEST_F(Doctor, ChecksTheFoldersTheRefreshWritesInto) {
  release_.files = {{"cliente/kestrune.exe", kRelease},
                    {"cliente/kestrunen.exe", kRelease},
                    {"schemas/a.xsd", "schema a"}};
  release_.ServeFrom(server_);
  install_.Write("Report/old.rpt", "report");
  const ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("failed: the installation has no \"schemas\" folder: the refresh fails "
                         "with \"Cannot create file ...\""),
            std::string::npos)
      << run.out;
}

// The smaller ways to the new build: each patch and packed copy downloaded,
// held to its entry and decoded into the listed kestrunen.exe; a patch
// against the installed build only when that is its base.
class DoctorFrames : public Doctor {
 protected:
  DoctorFrames() {
    install_.Write("kestrune.exe", installed_);
    release_.files = {{"cliente/kestrune.exe", new_build_}, {"cliente/kestrunen.exe", new_build_}};
    release_.frames = {
        {"cliente/" + kFromInstalled, MakeZstdPatch(installed_, new_build_), Hex(installed_)},
        {"cliente/" + kFromOther, MakeZstdPatch(other_, new_build_), Hex(other_)},
        {"cliente/" + kPacked, MakeZstdPacked(new_build_), ""}};
  }

  static std::string Hex(const std::string& bytes) { return Sha256Hex(Sha256Of(bytes)); }

  const std::string installed_ = "MZ" + testing::NoiseBytes(30000, 3);
  const std::string other_ = "MZ" + testing::NoiseBytes(30000, 4);
  const std::string new_build_ = installed_ + "and a little more";
  const std::string kFromInstalled = "kestrunen-1111111111111111-2222222222222222.patch.zst";
  const std::string kFromOther = "kestrunen-1111111111111111-3333333333333333.patch.zst";
  const std::string kPacked = "kestrunen-1111111111111111.packed.zst";
};

TEST_F(DoctorFrames, ChecksEachPatchAndPackedCopy) {
  release_.ServeFrom(server_);
  const ProgramRun run = RunDoctor();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // No frame is warned about (Windows warns of the fixture's clear passwords).
  EXPECT_EQ(run.out.find("warning: \"cliente/"), std::string::npos) << run.out;
  const std::string build = "into the manifest's cliente/kestrunen.exe (" +
                            std::to_string(new_build_.size()) + " bytes, size and SHA-256)";
  for (const std::string& line : {"ok: " + kFromInstalled + " downloaded whole (",
                                  "ok: " + kFromInstalled + " decodes with its base " +
                                      Hex(installed_).substr(0, 12) + " " + build,
                                  "ok: " + kFromOther + " downloaded whole (",
                                  "ok: " + kFromOther + " was not decoded: its base " +
                                      Hex(other_).substr(0, 12) + " is not the installed",
                                  "ok: " + kPacked + " decodes on its own " + build}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

// A frame that does not match its entry, or decodes into another build,
// fails doctor: the updater passes it over and moves more bytes.
TEST_F(DoctorFrames, FailsAFrameTheUpdaterWouldPassOver) {
  const std::string client = "exemplo.com/web/cliente/";
  const struct Row {
    const char* name;
    std::function<void(FtpScriptServer&, testing::ServerRelease&)> spoil;
    std::string expected;
  } rows[] = {
      {"a patch with another hash",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         std::string bytes = release.frames[0].bytes;
         bytes[bytes.size() / 2] ^= 0x20;
         server.AddFile(client + kFromInstalled, bytes);
       },
       "failed: " + kFromInstalled + " does not match its manifest entry: "},
      {"a packed copy of another build",
       [&](FtpScriptServer& server, testing::ServerRelease& release) {
         release.frames[2].bytes = MakeZstdPacked(other_);
         release.ServeFrom(server);
       },
       "failed: " + kPacked + " decodes on its own into " + std::to_string(other_.size()) +
           " bytes with the SHA-256 " + Hex(other_) + ", not the manifest's cliente/kestrunen.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FtpScriptServer server;
    server.SetAccount(settings_.user, kPassword);
    settings_.port = server.Port();
    install_.Write("versao.ini", settings_.Text());
    testing::ServerRelease release = release_;
    release.ServeFrom(server);
    row.spoil(server, release);
    const ProgramRun run = RunDoctor();
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find(row.expected), std::string::npos) << row.expected << "\n" << run.out;
  }
}

}  // namespace
}  // namespace versao
