// The built updater in a temp installation, updating itself from real FTP
// servers serving a signed release.
#include <gtest/gtest.h>

#include "support/system/ftp_peers.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

// Runs one test body over server and signature pairs: a release is published into a temporary
// folder, a peer serves it, and the updater runs to its exit against a fresh installation. The
// verdict then comes from which build each file name holds and from what the updater wrote to
// stderr.
struct Case {
  const char* server;
  bool signed_well;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing case's
// parameter readably.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.server << (c.signed_well ? ", signed" : ", bad signature");
}

class SelfUpdate : public ::testing::TestWithParam<Case> {};

TEST_P(SelfUpdate, UpdatesOnlyToASignedRelease) {
  const Case& c = GetParam();
  // Static, so cases run in one process share one Release; only the published folder differs.
  static const Release release;
  TempFolder root;
  release.PublishInto(root.Path().string(), c.signed_well);
  auto peer = std::string(c.server) == "pyftpdlib" ? MakePyftpdlibPeer() : MakeVsftpdPeer();
  std::string why_not;
  if (!peer->Start(root.Path().string(), why_not)) GTEST_SKIP() << why_not;

  Installation installation(release, peer->Port(), peer->User(), peer->Password());
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  // Zero is expected for a refused release too, so the exit code alone can't tell the outcomes
  // apart; the checks below do.
  EXPECT_EQ(WaitForUpdater(pid), 0);
  const std::string said = logs.Read("stderr");

  if (c.signed_well) {
    EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started") << said;
    EXPECT_EQ(installation.Holds("kestrune.exe"), "new");
    EXPECT_EQ(installation.Holds("1kestrune.exe"), "old");
    EXPECT_EQ(installation.Holds("2kestrune.exe"), "new");
    EXPECT_EQ(installation.Holds("kestrunen.exe"), "absent");
  } else {
    EXPECT_EQ(installation.Holds("kestrune.exe"), "old");
    EXPECT_EQ(installation.Holds("1kestrune.exe"), "absent");
    EXPECT_FALSE(installation.Has("started.txt"));
    EXPECT_NE(said.find("- Não foi possível efetuar a atualização do sistema"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Exemplo (11) 5555-5555 ou suporte@example.com"), std::string::npos);
  }
  EXPECT_EQ(said.find(installation.password), std::string::npos) << "the password was shown";
}

INSTANTIATE_TEST_SUITE_P(Servers, SelfUpdate,
                         ::testing::Values(Case{"pyftpdlib", true}, Case{"pyftpdlib", false},
                                           Case{"vsftpd", true}, Case{"vsftpd", false}),
                         [](const auto& info) {
                           // Test names can't hold the comma and space PrintTo writes, hence a
                           // separate form such as "vsftpd_BadSignature".
                           return std::string(info.param.server) +
                                  (info.param.signed_well ? "_Signed" : "_BadSignature");
                         });

}  // namespace
}  // namespace versao::testing
