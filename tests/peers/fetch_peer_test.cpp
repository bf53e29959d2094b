// versao-tool fetch, the built binary, against pyftpdlib.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/system/ftp_peers.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"

namespace versao::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the versao-tool binary against a pyftpdlib server on loopback and judges it by its exit
// code, its output and the file it leaves on disk. SetUp fills the folder that the server shares
// and starts the server, or skips the test when the tool or the server cannot run. Url and Fetch
// then build a command line from the running peer's user and port, with the password passed apart
// from the address. The last test takes the whole account from a settings file instead.
class FetchPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(VERSAO_TOOL, X_OK) != 0) GTEST_SKIP() << "versao-tool is not built";
    root_.Write("example.com/web/cliente/kestrune.exe", std::string(100000, 'k'));
    peer_ = MakePyftpdlibPeer();
    std::string why_not;
    if (!peer_->Start(root_.Path().string(), why_not)) GTEST_SKIP() << why_not;
  }

  std::string Url(const std::string& path) const {
    return "ftp://" + peer_->User() + "@127.0.0.1:" + std::to_string(peer_->Port()) + "/" + path;
  }

  // The password travels in the environment, so it is not in the argument list and Url can leave
  // it out of the address.
  ProgramRun Fetch(const std::vector<std::string>& args, const std::string& password) {
    return RunProgram(VERSAO_TOOL, args, {"VERSAO_FTP_PASSWORD=" + password});
  }

  // Members are destroyed in reverse order, so the server object goes before the folder it serves;
  // keep peer_ after root_.
  TempFolder root_;
  TempFolder local_;
  std::unique_ptr<FtpPeer> peer_;
};

TEST_F(FetchPeerTest, DownloadsAFile) {
  const ProgramRun run = Fetch(
      {"fetch", Url("example.com/web/cliente/kestrune.exe"), local_ / "k.exe"}, peer_->Password());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(local_.Read("k.exe"), std::string(100000, 'k'));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr(peer_->Password())));
}

// The name is both the trace label and the local file name, so a file left by one row cannot make
// the next fail because its destination exists.
struct FailureRow {
  const char* name;
  std::string path;
  std::string password;
  int exit_code;
};

// Every failure ends with its text on one line and a non-zero exit, and the
// password appears nowhere.
TEST_F(FetchPeerTest, FailsWithTheFailuresText) {
  const FailureRow rows[] = {
      {"wrong password", "example.com/web/cliente/kestrune.exe", "Wrong12!", 1},
      {"missing file", "example.com/web/cliente/nothing.exe", peer_->Password(), 1},
      {"missing folder", "example.com/nowhere/kestrune.exe", peer_->Password(), 1},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = Fetch({"fetch", Url(row.path), local_ / row.name}, row.password);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_THAT(run.err, StartsWith("versao-tool fetch: "));
    // Looks for the password this row sent, which in the first row is the wrong one, not the
    // peer's.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(row.password)));
  }
}

TEST_F(FetchPeerTest, RefusesAPasswordInTheAddress) {
  const std::string url = "ftp://" + peer_->User() + ":" + peer_->Password() +
                          "@127.0.0.1:" + std::to_string(peer_->Port()) + "/a";
  const ProgramRun run = Fetch({"fetch", url, local_ / "a"}, peer_->Password());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("VERSAO_FTP_PASSWORD"));
  EXPECT_FALSE(local_.Has("a"));
}

TEST_F(FetchPeerTest, KeepsAnExistingLocalFile) {
  local_.Write("k.exe", "mine");
  const ProgramRun run = Fetch(
      {"fetch", Url("example.com/web/cliente/kestrune.exe"), local_ / "k.exe"}, peer_->Password());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("Destination file already exists."));
  EXPECT_EQ(local_.Read("k.exe"), "mine");
}

// The installation's account: the server, user and month's password of the
// settings file, the file taken from the client folder.
TEST_F(FetchPeerTest, UsesTheInstallationsSettings) {
  std::string ini = "[update]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(peer_->Port()) +
                    "\nServerUserName=" + peer_->User() + "\n";
  // The month decides which of the eight slots is read, so all get the same password and the test
  // passes on any date.
  for (int slot = 1; slot <= 8; ++slot) {
    ini += "ServerPassword" + std::to_string(slot) + "=" + peer_->Password() + "\n";
  }
  ini += "RemoteSiteFolder=example.com\nSupportContact=Exemplo (11) 5555-5555 ou s@exemplo.com\n";
  ini += std::string("SigningKey=") + kSigningKey + "\n";
  local_.Write("versao.ini", ini);
  std::filesystem::permissions(
      local_.Path() / "versao.ini",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // No password variable is passed here, so the login has to come from the settings file.
  const ProgramRun run = RunProgram(
      VERSAO_TOOL, {"fetch", "--settings", local_ / "versao.ini", "kestrune.exe", local_ / "k.exe"},
      {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(local_.Read("k.exe"), std::string(100000, 'k'));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr(peer_->Password())));
}

}  // namespace
}  // namespace versao::testing
