// What sign and verify say of file versions: the updater refuses a new build
// whose version is below the installed one's, so the maker sees it first.
#include <gtest/gtest.h>

#include "platform/pe_version.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::ProgramRun;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

TEST(ReleaseVersion, SignShowsTheVersionAndWarnsForAnExecutableWithout) {
  TempFolder folder;
  folder.Write("maker.pem", testing::kPkcs8KeyPem);
  struct Row {
    const char* name;
    std::string contents;
    std::string expected;
    bool warns;
  } rows[] = {
      {"versioned", testing::PeImage(FileVersion{{2, 0, 0, 1}}), ": 2.0.0.1", false},
      {"executable without", testing::PeImage(std::nullopt), ": no file version", true},
      {"report file", "a report", ": no file version", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    folder.Write("file", row.contents);
    const ProgramRun run = RunTool({"sign", folder / "maker.pem", folder / "file"});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_NE(run.out.find("file version of \"" + folder / "file" + "\"" + row.expected),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.find("without a file version") != std::string::npos, row.warns) << run.err;
  }
}

// verify with the installation's settings compares with the kestrune.exe
// installed beside them, and refuses an older build as the updater does.
TEST(ReleaseVersion, VerifyRefusesAnOlderBuildThanTheInstalledOne) {
  TempFolder folder;
  folder.Write("maker.pem", testing::kPkcs8KeyPem);
  folder.Write("versao.ini", SettingsFile().Text());
  folder.Write("kestrune.exe", testing::PeImage(FileVersion{{2, 0, 0, 0}}));
  struct Row {
    const char* name;
    std::optional<FileVersion> version;
    int exit_code;
  } rows[] = {
      {"older", FileVersion{{1, 9, 9, 9}}, 1},
      {"same", FileVersion{{2, 0, 0, 0}}, 0},
      {"newer", FileVersion{{2, 0, 0, 1}}, 0},
      {"none", std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    folder.Write("kestrunen.exe", testing::PeImage(row.version));
    ASSERT_EQ(RunTool({"sign", folder / "maker.pem", folder / "kestrunen.exe"}).exit_code, 0);
    const ProgramRun run = RunTool({"verify", folder / "versao.ini", folder / "kestrunen.exe"});
    EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    if (row.exit_code != 0) {
      EXPECT_NE(run.err.find("older than the installed build"), std::string::npos) << run.err;
    }
    // With the SigningKey alone there is no installation to compare with.
    EXPECT_EQ(RunTool({"verify", testing::kSigningKey, folder / "kestrunen.exe"}).exit_code, 0);
  }
}

}  // namespace
}  // namespace versao
