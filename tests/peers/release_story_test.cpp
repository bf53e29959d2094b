// A maker's bad days, told to forty installations of the old build over two
// real servers, with nothing but signed releases: a key rotated, a server
// left, a broken release rolled back to half of them, a lost key replaced
// with the recovery key. No versao.ini is touched on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "platform/base64.h"
#include "platform/file_writes.h"
#include "platform/signing.h"
#include "server/release/install_state.h"
#include "support/system/ftp_peers.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

constexpr int kInstallations = 40;
// One password for both servers' anonymous accounts, as every server of a
// release shares the installations' account.
const char kPassword[] = "guest@";

struct MakerKey {
  SigningKeyPair pair = GenerateSigningKey();
  std::string Public() const { return Base64Encode(pair.public_key_spki); }
};

class ReleaseStory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(VERSAO_TOOL, X_OK) != 0) GTEST_SKIP() << "versao-tool is not built";
    for (const auto& [name, key] : {std::pair{"a", &a_}, {"b", &b_}, {"c", &c_}, {"r", &r_}}) {
      WriteNewPrivateFile(keys_ / (std::string(name) + ".pem"), key->pair.private_key_pem);
    }
    base_.signing_key_b64 = a_.Public();
  }

  bool Start(std::unique_ptr<FtpPeer>& peer, std::unique_ptr<FtpPeer> made,
             const TempFolder& root) {
    peer = std::move(made);
    std::string why_not;
    if (peer->Start(root.Path().string(), why_not)) return true;
    [&] { GTEST_SKIP() << why_not; }();
    return false;
  }

  // Build n: the stand-in of the new application, made distinct by its
  // padding.
  std::string Build(int n) const { return base_.new_build + std::string(1000 * n, '\0'); }

  std::string ReleaseFolder(int build) {
    const std::string name = "build" + std::to_string(build);
    releases_.Write(name + "/kestrune.exe", Build(build));
    releases_.Write(name + "/kestrunen.exe", Build(build));
    return releases_ / name;
  }

  static std::string Address(const FtpPeer& peer) {
    return "ftp://anonymous@127.0.0.1:" + std::to_string(peer.Port()) + "/" + kSite;
  }
  static std::string HostPort(const FtpPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.Port());
  }

  // Publishes build `build` signed with `key` to `servers`, `signing_key`
  // being the key publish checks the key file against (the installations'
  // SigningKey, or the key a release rotated to).
  void Publish(const char* key, const MakerKey& signing_key, int build,
               std::vector<std::string> options, const std::vector<const FtpPeer*>& servers) {
    std::vector<std::string> args = {"publish", "--signing-key", signing_key.Public(),
                                     "--recovery-key", r_.Public()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(keys_ / (std::string(key) + ".pem"));
    args.push_back(ReleaseFolder(build));
    for (const FtpPeer* server : servers) args.push_back(Address(*server));
    const ProgramRun run =
        RunProgram(VERSAO_TOOL, args, {std::string("VERSAO_FTP_PASSWORD=") + kPassword});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }

  void Install() {
    for (int i = 0; i < kInstallations; ++i) {
      auto installation =
          std::make_unique<Installation>(base_, server1_->Port(), "anonymous", kPassword);
      installation->folder.Write(
          "versao.ini", installation->Read("versao.ini") + "RecoveryKey=" + r_.Public() + "\n");
      settings_.push_back(installation->Read("versao.ini"));
      installations_.push_back(std::move(installation));
    }
  }

  // Every installation runs its updater once, all at the same time; each
  // must end with `expected(i)` installed and started, and no box.
  void UpdateAll(const std::string& step, const std::function<int(int)>& expected) {
    const std::size_t logins1 = Logins(server1_.get()), logins2 = Logins(server2_.get());
    std::vector<pid_t> pids;
    for (auto& installation : installations_) {
      std::filesystem::remove(installation->folder / "started.txt");
      pids.push_back(StartUpdater(*installation, logs_ / Log(pids.size())));
    }
    std::map<int, int> on_build;
    for (int i = 0; i < kInstallations; ++i) {
      SCOPED_TRACE(step + ", installation " + std::to_string(i));
      Installation& installation = *installations_[i];
      EXPECT_EQ(WaitForUpdater(pids[i]), 0);
      const std::string said = logs_.Read(Log(i));
      EXPECT_EQ(said.find("Não foi possível"), std::string::npos) << said;
      EXPECT_EQ(installation.WaitForStartMarker(10000), "kestrune 2.0 started") << said;
      const int build = BuildOf(installation.Read("kestrune.exe"));
      EXPECT_EQ(build, expected(i));
      ++on_build[build];
      EXPECT_EQ(installation.Read("versao.ini"), settings_[i]) << "versao.ini was touched";
    }
    std::cout << "story: " << step << " -> logins pyftpdlib " << Logins(server1_.get()) - logins1
              << ", vsftpd " << Logins(server2_.get()) - logins2 << ";";
    for (const auto& [build, count] : on_build) {
      std::cout << " build " << build << " on " << count;
    }
    std::cout << "\n";
  }

  static std::string Log(std::size_t installation) {
    return "stderr" + std::to_string(installation);
  }

  int BuildOf(const std::string& contents) const {
    for (int n = 1; n <= 6; ++n) {
      if (contents == Build(n)) return n;
    }
    return contents == base_.old_build ? 0 : -1;
  }

  static std::size_t Logins(const FtpPeer* server) {
    if (server == nullptr) return 0;
    std::size_t count = 0;
    for (const std::string& command : server->Commands()) count += command.rfind("USER", 0) == 0;
    return count;
  }

  std::optional<int> BucketOf(int i) const {
    std::optional<InstallState> state = ParseInstallState(installations_[i]->Read("versao.state"));
    return state ? state->bucket : std::nullopt;
  }

  MakerKey a_, b_, c_, r_;
  TempFolder keys_, releases_, root1_, root2_, logs_;
  Release base_{0};
  std::unique_ptr<FtpPeer> server1_, server2_;
  std::vector<std::unique_ptr<Installation>> installations_;
  std::vector<std::string> settings_;
};

TEST_F(ReleaseStory, SixReleasesSteerFortyInstallationsWithoutAVisit) {
  if (!Start(server1_, MakeWritableAnonymousPyftpdlibPeer(), root1_)) return;
  if (!Start(server2_, MakeWritableVsftpdPeer(), root2_)) return;
  Install();

  // 1. Release 1, signed with A, on the installations' own server.
  Publish("a", a_, 1, {}, {server1_.get()});
  UpdateAll("release 1 (key A, pyftpdlib)", [](int) { return 1; });

  // 2. Signed with A, it names B beside A and both servers.
  Publish(
      "a", a_, 2,
      {"--add-key", b_.Public(), "--server", HostPort(*server1_), "--server", HostPort(*server2_)},
      {server1_.get(), server2_.get()});
  UpdateAll("release 2 (key A, names A and B, both servers)", [](int) { return 2; });

  // 3. Signed with B alone, on the second server only; the first is gone.
  // A signed the live release: the maker vouches for it.
  Publish("b", b_, 3,
          {"--trust-key", a_.Public(), "--drop-key", a_.Public(), "--server", HostPort(*server2_)},
          {server2_.get()});
  server1_.reset();
  UpdateAll("release 3 (key B, vsftpd only, pyftpdlib stopped)", [](int) { return 3; });

  // 4. Release 3 is broken: build 2 again, for the buckets below 50.
  Publish("b", b_, 2, {"--rollback", "--rollout", "50"}, {server2_.get()});
  UpdateAll("release 4 (key B, rollback to build 2, rollout 50)", [this](int i) {
    const std::optional<int> bucket = BucketOf(i);
    return bucket && *bucket < 50 ? 2 : 3;
  });
  int rolled_back = 0;
  for (int i = 0; i < kInstallations; ++i)
    rolled_back += BuildOf(installations_[i]->Read("kestrune.exe")) == 2;
  std::cout << "story: the rollback reached " << rolled_back << " of " << kInstallations << "\n";
  EXPECT_GE(rolled_back, 8);
  EXPECT_LE(rolled_back, kInstallations - 8);

  // 5. B is lost: the recovery key signs a release that names C alone.
  // Nothing vouches for the live release, B's: its keys are not carried.
  Publish("r", a_, 5, {"--add-key", c_.Public()}, {server2_.get()});
  UpdateAll("release 5 (recovery key, names C)", [](int) { return 5; });

  // 6. Signed with C.
  Publish("c", c_, 6, {}, {server2_.get()});
  UpdateAll("release 6 (key C)", [](int) { return 6; });
}

}  // namespace
}  // namespace versao::testing
