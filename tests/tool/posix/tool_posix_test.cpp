// What the tool does with file modes, and its signatures against the openssl
// command line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::ExpectNoPassword;
using testing::ProgramRun;
using testing::RunProgram;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ToolOnPosix : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_ / name; }
  TempFolder folder_;
};

TEST_F(ToolOnPosix, KeygenWritesAnOwnerOnlyKey) {
  const mode_t old_mask = ::umask(0);
  const ProgramRun run = RunTool({"keygen", Path("maker.pem")});
  ::umask(old_mask);
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(ModeOf(Path("maker.pem")), 0600u);
}

// A file of clear passwords that others may read: check says so, protect
// makes it owner-only without touching a byte, and check is then content.
TEST_F(ToolOnPosix, ProtectRestrictsTheModeAndKeepsTheText) {
  const SettingsFile settings;
  const std::string text = settings.Text("\r\n") + "; the end, without a line break";
  folder_.Write("versao.ini", text);
  ::chmod(Path("versao.ini").c_str(), 0644);

  ProgramRun run = RunTool({"check", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("pode ser lido por outros usuários"), std::string::npos) << run.out;

  run = RunTool({"protect", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("0600"), std::string::npos) << run.out;
  EXPECT_EQ(ModeOf(Path("versao.ini")), 0600u);
  EXPECT_EQ(folder_.Read("versao.ini"), text);

  run = RunTool({"check", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(run.out.rfind("ok: ", 0), 0u) << run.out;
  ExpectNoPassword(run.Both(), settings);
}

// The formats are openssl's: its SigningKey for the tool's key, its
// signatures verified by the tool and the tool's verified by openssl.
TEST_F(ToolOnPosix, SignaturesInteroperateWithOpenssl) {
  ProgramRun run = RunTool({"keygen", Path("maker.pem")});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  const std::string signing_key = Trimmed(run.out).substr(std::string("SigningKey=").size());

  run = RunProgram("sh", {"-c", "openssl pkey -in '" + Path("maker.pem") +
                                    "' -pubout -outform DER | base64 -w0"});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(run.out, signing_key);
  ASSERT_EQ(RunProgram("openssl",
                       {"pkey", "-in", Path("maker.pem"), "-pubout", "-out", Path("maker.pub")})
                .exit_code,
            0);

  folder_.Write("kestrunen.exe", std::string(100000, 'x') + "MZ");
  run = RunProgram("openssl", {"dgst", "-sha256", "-sign", Path("maker.pem"), "-out",
                               Path("openssl.sig"), Path("kestrunen.exe")});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  run = RunTool({"verify", signing_key, Path("kestrunen.exe"), Path("openssl.sig")});
  EXPECT_EQ(run.exit_code, 0) << run.Both();

  run = RunTool({"sign", Path("maker.pem"), Path("kestrunen.exe")});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  run = RunProgram("openssl", {"dgst", "-sha256", "-verify", Path("maker.pub"), "-signature",
                               Path("kestrunen.exe.sig"), Path("kestrunen.exe")});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(Trimmed(run.out), "Verified OK");

  // The same check must fail for a signature of other bytes.
  folder_.Write("kestrunen.exe", std::string(100000, 'x') + "MY");
  run = RunProgram("openssl", {"dgst", "-sha256", "-verify", Path("maker.pub"), "-signature",
                               Path("kestrunen.exe.sig"), Path("kestrunen.exe")});
  EXPECT_NE(run.exit_code, 0) << run.Both();
}

}  // namespace
}  // namespace versao
