// versao-tool publish, the built binary, against pyftpdlib and vsftpd with
// accounts that may write; the built updater then updates from what it
// published.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/base64.h"
#include "platform/file_writes.h"
#include "platform/sha256.h"
#include "platform/signing.h"
#include "server/release/install_state.h"
#include "server/release/release_manifest.h"
#include "support/noise_bytes.h"
#include "support/system/ftp_peers.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

size_t Lines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// A maker's key, two releases signed by it, and the server's folder.
class PublishFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(VERSAO_TOOL, X_OK) != 0) GTEST_SKIP() << "versao-tool is not built";
    WriteNewPrivateFile(keys_ / "maker.pem", key_.private_key_pem);
    signing_key_ = Base64Encode(key_.public_key_spki);
    first_.signing_key_b64 = second_.signing_key_b64 = signing_key_;
  }

  // Starts `peer` over the shared root; false (the test skipped) when it
  // cannot run here.
  bool StartServer(std::unique_ptr<FtpPeer> peer) {
    peer_ = std::move(peer);
    std::string why_not;
    if (!peer_->Start(root_.Path().string(), why_not)) {
      [&] { GTEST_SKIP() << why_not; }();
      return false;
    }
    return true;
  }

  // A release folder holding the builds of `release`, and a report file.
  std::string ReleaseFolder(const Release& release, const std::string& name) {
    releases_.Write(name + "/kestrune.exe", release.new_build);
    releases_.Write(name + "/kestrunen.exe", release.new_build);
    releases_.Write(name + "/report/folha.rpt", "report of " + name);
    return releases_ / name;
  }

  ProgramRun Publish(const std::string& release_folder,
                     const std::vector<std::string>& options = {}) {
    const std::string url =
        "ftp://" + peer_->User() + "@127.0.0.1:" + std::to_string(peer_->Port()) + "/" + kSite;
    std::vector<std::string> args = {"publish", "--signing-key", signing_key_};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg : {keys_ / "maker.pem", release_folder, url}) args.push_back(arg);
    return RunProgram(VERSAO_TOOL, args, {"VERSAO_FTP_PASSWORD=" + peer_->Password()});
  }

  // A fresh installation of `release`'s old build updates from the server.
  void ExpectUpdatesTo(const Release& release) {
    Installation installation(release, peer_->Port(), peer_->User(), peer_->Password());
    TempFolder logs;
    const pid_t pid = StartUpdater(installation, logs / "stderr");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForUpdater(pid), 0);
    EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started") << logs.Read("stderr");
    EXPECT_EQ(installation.Holds("kestrune.exe"), "new");
  }

  // The manifest that `release` put into the root, signed with the maker's
  // key instead of the release's own, as the maker's publish would have.
  void ResignManifest(const Release& release) {
    const Bytes der = SignBytes(key_.private_key_pem, release.manifest);
    root_.Write(std::string(kSite) + "/web/cliente/" + kManifestSignatureName,
                std::string(der.begin(), der.end()));
  }

  std::string Client(const std::string& name) const {
    return root_.Read(std::string(kSite) + "/web/cliente/" + name);
  }

  const SigningKeyPair key_ = GenerateSigningKey();
  std::string signing_key_;
  TempFolder keys_;
  TempFolder releases_;
  TempFolder root_;
  Release first_{100000};
  Release second_{150000};
  std::unique_ptr<FtpPeer> peer_;
};

class PublishPeer : public PublishFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  bool IsPyftpdlib() const { return std::string(GetParam()) == "pyftpdlib"; }
  std::unique_ptr<FtpPeer> Writable() {
    return IsPyftpdlib() ? MakeWritablePyftpdlibPeer() : MakeWritableVsftpdPeer();
  }
};

// A fresh server gets the whole release, folders included, and the
// updater takes it; a second publish replaces it.
TEST_P(PublishPeer, PublishesAndReplacesAWholeRelease) {
  if (!StartServer(Writable())) return;
  ProgramRun run = Publish(ReleaseFolder(first_, "first"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ok: the release is published"));
  if (!peer_->Password().empty()) {
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(peer_->Password())));
  }
  EXPECT_EQ(Client("kestrunen.exe"), first_.new_build);
  EXPECT_EQ(root_.Read(std::string(kSite) + "/web/report/folha.rpt"), "report of first");
  EXPECT_TRUE(root_.Has(std::string(kSite) + "/web/report/folha.rpt.sig"));
  // The release has no schemas: the folder is there all the same, so that no
  // installation lists another one in its place.
  EXPECT_TRUE(std::filesystem::is_directory(root_.Path() / kSite / "web" / "schemas"));
  ExpectUpdatesTo(first_);

  // doctor, from an installation that will refresh, finds nothing wrong.
  Installation refreshing(first_, peer_->Port(), peer_->User(), peer_->Password());
  refreshing.folder.Write("Report/antigo.rpt", "old report");
  run = RunProgram(VERSAO_TOOL, {"doctor", refreshing.folder / "versao.ini"}, {});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ok: the signature of folha.rpt holds"));

  run = Publish(ReleaseFolder(second_, "second"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Client("kestrunen.exe"), second_.new_build);
  for (const auto& [name, contents] : root_.Files()) {
    EXPECT_THAT(name, Not(HasSubstr(".versao-partial"))) << "a temporary was left";
  }
  ExpectUpdatesTo(second_);
}

// An account that may not write: one clear line, and the server unchanged.
TEST_P(PublishPeer, AReadOnlyAccountChangesNothing) {
  first_.PublishInto(root_.Path().string(), true);
  ResignManifest(first_);
  if (!StartServer(IsPyftpdlib() ? MakePyftpdlibPeer() : MakeVsftpdPeer())) return;
  const auto before = root_.Files();
  const ProgramRun run = Publish(ReleaseFolder(second_, "second"));
  // The server refused the writes: a server failure, not a failed check.
  EXPECT_EQ(run.exit_code, 6);
  EXPECT_THAT(run.err, StartsWith("versao-tool publish: "));
  EXPECT_EQ(Lines(run.err), 1u) << run.err;
  EXPECT_THAT(run.out, HasSubstr("published: nothing; the server keeps the previous release"));
  EXPECT_EQ(root_.Files(), before);
}

// A second publish that drops a report: the server no longer holds it, and
// an installation whose refresh is due meets no box for it, updates, and
// doctor then finds nothing wrong.
TEST_P(PublishPeer, ASecondPublishDropsWhatItNoLongerLists) {
  if (!StartServer(Writable())) return;
  ReleaseFolder(first_, "first");
  releases_.Write("first/report/velho.rpt", "a report the next release drops");
  ProgramRun run = Publish(releases_ / "first");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string report = std::string(kSite) + "/web/report/";
  EXPECT_TRUE(root_.Has(report + "velho.rpt"));

  run = Publish(ReleaseFolder(second_, "second"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ok: removed \"" + report + "velho.rpt\""));
  EXPECT_FALSE(root_.Has(report + "velho.rpt"));
  EXPECT_FALSE(root_.Has(report + "velho.rpt.sig"));

  Installation installation(second_, peer_->Port(), peer_->User(), peer_->Password());
  installation.folder.Write("Report/antigo.rpt", "old report");
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForUpdater(pid), 0);
  EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started") << logs.Read("stderr");
  const std::string shown = logs.Read("stderr");
  EXPECT_THAT(shown, Not(HasSubstr("velho.rpt")));
  EXPECT_THAT(shown, Not(HasSubstr("não foi instalado")));
  EXPECT_EQ(installation.Read("Report/folha.rpt"), "report of second");
  EXPECT_FALSE(installation.Has("Report/velho.rpt"));

  Installation refreshing(second_, peer_->Port(), peer_->User(), peer_->Password());
  refreshing.folder.Write("Report/antigo.rpt", "old report");
  refreshing.folder.Write("schemas/antigo.xsd", "old schema");
  run = RunProgram(VERSAO_TOOL, {"doctor", refreshing.folder / "versao.ini"}, {});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("warning:")));
}

// publish --history, three builds in turn (five kept): an installation of
// each earlier build updates by the patch from its own build, one of a build
// the maker never published by the packed copy; none fetches the whole
// kestrunen.exe.
TEST_P(PublishPeer, InstallationsOfKeptBuildsUpdateByTheirPatch) {
  if (!StartServer(Writable())) return;
  // The stand-in application (so that it starts), then bytes most builds
  // share and a part of each build's own.
  const std::string application = Release(0).new_build;
  const std::string shared = NoiseBytes(300000, 21);
  const auto build = [&](std::uint32_t seed) {
    return application + shared.substr(0, 150000) + NoiseBytes(3000, seed) + shared.substr(150000);
  };
  const std::vector<std::string> builds = {build(1), build(2), build(3)};
  TempFolder maker;
  const std::string history = maker / "history";
  for (std::size_t at = 0; at < builds.size(); ++at) {
    const std::string name = "build" + std::to_string(at);
    releases_.Write(name + "/kestrune.exe", builds[at]);
    releases_.Write(name + "/kestrunen.exe", builds[at]);
    const ProgramRun run = Publish(releases_ / name, {"--history", history});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  // The three builds kept, and the record of the serial last published.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(history),
                          std::filesystem::directory_iterator()),
            4);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(std::filesystem::path(history) / "versao-serials.txt"));
  // The frames the manifest lists, by their bare names in the client folder.
  const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(Client(kManifestName));
  ASSERT_TRUE(manifest);
  std::map<std::string, std::string> patch_from;  // base SHA-256 -> name
  for (const ManifestPatch& patch : manifest->patches) {
    patch_from[patch.base_sha256] = patch.path.substr(std::string(kManifestFolder).size());
  }
  EXPECT_EQ(patch_from.size(), 2u);
  ASSERT_EQ(manifest->packed.size(), 1u);
  const std::string packed = manifest->packed[0].path.substr(std::string(kManifestFolder).size());

  // What an installation of `installed` fetched of the new build's ways.
  const auto update_from = [&](const std::string& installed) {
    Release release(0);
    release.signing_key_b64 = signing_key_;
    release.old_build = installed;
    release.new_build = builds[2];
    Installation installation(release, peer_->Port(), peer_->User(), peer_->Password());
    const std::size_t before = peer_->Commands().size();
    TempFolder logs;
    const pid_t pid = StartUpdater(installation, logs / "stderr");
    EXPECT_GT(pid, 0);
    EXPECT_EQ(WaitForUpdater(pid), 0);
    EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started") << logs.Read("stderr");
    EXPECT_EQ(installation.Holds("kestrune.exe"), "new");
    std::vector<std::string> fetched;
    const std::vector<std::string> commands = peer_->Commands();
    for (std::size_t at = before; at < commands.size(); ++at) {
      if (commands[at].rfind("RETR kestrunen", 0) == 0) fetched.push_back(commands[at].substr(5));
    }
    return fetched;
  };
  for (std::size_t at = 0; at + 1 < builds.size(); ++at) {
    SCOPED_TRACE("an installation of build " + std::to_string(at));
    const std::string patch = patch_from[Sha256Hex(Sha256Of(builds[at]))];
    ASSERT_FALSE(patch.empty());
    EXPECT_EQ(update_from(builds[at]), std::vector<std::string>{patch});
  }
  SCOPED_TRACE("an installation of a build never published");
  EXPECT_EQ(update_from(build(9)), std::vector<std::string>{packed});
}

INSTANTIATE_TEST_SUITE_P(Servers, PublishPeer, ::testing::Values("pyftpdlib", "vsftpd"),
                         [](const auto& info) { return std::string(info.param); });

// A publish cut off mid-upload leaves the previous release in place, without
// a temporary of its own, and the updater still updates from it; the next
// publish goes through.
TEST_F(PublishFixture, ACutOffPublishLeavesThePreviousReleaseUpdatable) {
  if (!StartServer(MakeWritablePyftpdlibPeer())) return;
  ProgramRun run = Publish(ReleaseFolder(first_, "first"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  if (!StartServer(MakeWritablePyftpdlibPeer(120000))) return;
  run = Publish(ReleaseFolder(second_, "second"));
  EXPECT_EQ(run.exit_code, 6);
  EXPECT_EQ(Lines(run.err), 1u) << run.err;
  EXPECT_THAT(run.out, HasSubstr("published: nothing; the server keeps the previous release"));
  EXPECT_EQ(Client("kestrunen.exe"), first_.new_build);
  EXPECT_EQ(Client("kestrune.exe"), first_.new_build);
  EXPECT_THAT(run.out, HasSubstr("ok: removed this publish's"));
  for (const auto& [name, contents] : root_.Files()) {
    EXPECT_THAT(name, Not(HasSubstr(".versao-partial"))) << "a temporary was left";
  }
  ExpectUpdatesTo(first_);

  if (!StartServer(MakeWritablePyftpdlibPeer())) return;
  run = Publish(releases_ / "second");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Client("kestrunen.exe"), second_.new_build);
}

// doctor on a real server prints a failed line for each fault of the
// manifest that installations would refuse.
TEST_F(PublishFixture, DoctorFailsEachManifestFault) {
  if (!StartServer(MakeWritablePyftpdlibPeer())) return;
  ProgramRun run = Publish(ReleaseFolder(first_, "first"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string client = std::string(kSite) + "/web/cliente/";
  const std::string manifest = root_.Read(client + kManifestName);
  const auto sign = [](const std::string& key, const std::string& bytes) {
    const Bytes der = SignBytes(key, bytes);
    return std::string(der.begin(), der.end());
  };
  const SigningKeyPair stranger = GenerateSigningKey();
  struct Row {
    const char* name;
    std::function<void()> spoil;
    std::string state;  // the installation's versao.state, or none
    std::string expected;
  } rows[] = {
      {"missing", [&] { std::filesystem::remove(root_.Path() / client / kManifestName); }, "",
       "failed: release.manifest is not in the client folder"},
      {"bad signature",
       [&] {
         root_.Write(client + kManifestSignatureName, sign(stranger.private_key_pem, manifest));
       },
       "", "failed: the signature in release.manifest.sig does not hold"},
      {"malformed",
       [&] {
         const std::string text = "versao-release 1\nserial x\n";
         root_.Write(client + kManifestName, text);
         root_.Write(client + kManifestSignatureName, sign(key_.private_key_pem, text));
       },
       "", "failed: release.manifest is signed but is not a release manifest"},
      {"older serial", [] {}, "serial 9\n",
       "failed: release.manifest has serial 1, lower than the 9 this installation accepted"},
      {"a file not matching its entry",
       [&] { root_.Write(client + "kestrunen.exe", first_.new_build + "x"); }, "",
       "failed: kestrunen.exe has " + std::to_string(first_.new_build.size() + 1) +
           " bytes on the server; its manifest entry lists " +
           std::to_string(first_.new_build.size())},
  };
  const auto published = root_.Files();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.spoil();
    Installation installation(first_, peer_->Port(), peer_->User(), peer_->Password());
    if (!row.state.empty()) installation.folder.Write(kStateFileName, row.state);
    run = RunProgram(VERSAO_TOOL, {"doctor", installation.folder / "versao.ini"}, {});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr(row.expected));
    for (const auto& [name, contents] : published) root_.Write(name, contents);
  }
}

// A server that will not rename onto an existing name still gets the new
// release: the old file goes just before its successor's rename.
TEST_F(PublishFixture, ReplacesOnAServerThatWillNotRenameOntoAName) {
  if (!StartServer(MakeNoReplacePyftpdlibPeer())) return;
  ProgramRun run = Publish(ReleaseFolder(first_, "first"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  run = Publish(ReleaseFolder(second_, "second"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Client("kestrunen.exe"), second_.new_build);
  ExpectUpdatesTo(second_);
}

// A publish whose connection drops right after its first file went in, on a
// real server: the run puts the previous release back over a fresh login, and an old installation
// updates to it without a box; the next publish puts the new release in place, and the installation
// takes that.
TEST_F(PublishFixture, asides_ADropAfterTheFirstRenameLeavesThePreviousRelease) {
  if (!StartServer(MakeWritablePyftpdlibPeer())) return;
  ProgramRun run = Publish(ReleaseFolder(first_, "first"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  if (!StartServer(MakeDropAfterRenameInPyftpdlibPeer())) return;
  run = Publish(ReleaseFolder(second_, "second"));
  EXPECT_EQ(run.exit_code, 6) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("published: nothing; the server keeps the previous release"));
  EXPECT_EQ(Client("kestrunen.exe"), first_.new_build);
  EXPECT_EQ(Client("kestrune.exe"), first_.new_build);
  EXPECT_EQ(root_.Read(std::string(kSite) + "/web/report/folha.rpt"), "report of first");
  for (const auto& [name, contents] : root_.Files()) {
    EXPECT_THAT(name, Not(HasSubstr(".versao-"))) << "left on the server";
  }
  ExpectUpdatesTo(first_);

  if (!StartServer(MakeWritablePyftpdlibPeer())) return;
  run = Publish(releases_ / "second");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Client("kestrunen.exe"), second_.new_build);
  ExpectUpdatesTo(second_);
}

}  // namespace
}  // namespace versao::testing
