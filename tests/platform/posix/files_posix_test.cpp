#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/posix/matching_path.h"
#include "platform/scratch_folder.h"

namespace versao {
namespace {

using ::testing::ElementsAre;
using versao::testing::ScratchFolder;

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class PosixFilesTest : public ::testing::Test {
 protected:
  FileSystem& files_ = SystemFileSystem();
  ScratchFolder folder_;
};

TEST_F(PosixFilesTest, OpenFailureTexts) {
  folder_.MakeFolder("report");
  struct Row {
    const char* name;
    const char* reason;
  } rows[] = {
      {"kestrunen.exe", "No such file or directory"},
      {"missing/kestrunen.exe", "No such file or directory"},
      // Windows cannot open a folder as a file either.
      {"report", "Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      files_.OpenedSize(folder_ / row.name);
      ADD_FAILURE() << "no failure";
    } catch (const EFOpenError& failure) {
      EXPECT_EQ(failure.Message(),
                "Cannot open file \"" + (folder_ / row.name) + "\". " + row.reason);
    }
  }
}

// The tests run as root, for whom every file is writable: the refusal must
// come from the mode, not from access().
TEST_F(PosixFilesTest, ReplaceLooksAtTheOwnerWriteBit) {
  struct Row {
    mode_t mode;
    bool replaced;
  } rows[] = {{0644, true}, {0200, true}, {0444, false}, {0466, false}, {0555, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    folder_.Write("new.tmp", "fresh");
    folder_.Write("layout.rpt", "old");
    ::chmod((folder_ / "layout.rpt").c_str(), row.mode);
    EXPECT_EQ(files_.Replace(folder_ / "new.tmp", folder_ / "layout.rpt"), row.replaced);
    ::chmod((folder_ / "layout.rpt").c_str(), 0644);
    EXPECT_EQ(folder_.Read("layout.rpt"), row.replaced ? "fresh" : "old");
  }
}

TEST_F(PosixFilesTest, NewExecutableTakesTheModeOfTheOldOne) {
  struct Row {
    const char* from;
    mode_t from_mode;
    mode_t expected;
  } rows[] = {
      {"1kestrune.exe", 0750, 0750},
      {"1kestrune.exe", 0700, 0700},
      // The set-user-ID bit does not pass to a download.
      {"1kestrune.exe", 04755, 0755},
      {"absent.exe", 0, 0755},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from_mode);
    folder_.Write("1kestrune.exe", "old");
    ::chmod((folder_ / "1kestrune.exe").c_str(), row.from_mode);
    folder_.Write("kestrunen.exe", "new");
    ::chmod((folder_ / "kestrunen.exe").c_str(), 0600);
    files_.CopyExecutableMode(folder_ / row.from, folder_ / "KESTRUNEN.exe");
    EXPECT_EQ(ModeOf(folder_ / "kestrunen.exe"), row.expected);
  }
}

TEST_F(PosixFilesTest, MoveChangingOnlyTheCaseRenames) {
  folder_.Write("kestrune.exe", "app");
  EXPECT_TRUE(files_.Move(folder_ / "kestrune.exe", folder_ / "Kestrune.EXE"));
  EXPECT_THAT(folder_.Names(), ElementsAre("Kestrune.EXE"));
  // A second link to the same file is a taken name all the same.
  ASSERT_EQ(::link((folder_ / "Kestrune.EXE").c_str(), (folder_ / "1kestrune.exe").c_str()), 0);
  EXPECT_FALSE(files_.Move(folder_ / "Kestrune.EXE", folder_ / "1kestrune.exe"));
  EXPECT_THAT(folder_.Names(), ElementsAre("1kestrune.exe", "Kestrune.EXE"));
}

// Unlike Windows, this system can hold several spellings side by side: the
// exact one wins, then the first in byte order.
TEST_F(PosixFilesTest, LookupOfSeveralSpellings) {
  folder_.MakeFolder("report");
  folder_.MakeFolder("Report");
  folder_.Write("report/a.rpt", "lower");
  folder_.Write("Report/a.rpt", "upper");
  struct Row {
    const char* given;
    const char* found;
  } rows[] = {
      {"report/a.rpt", "report/a.rpt"},
      {"Report/A.RPT", "Report/a.rpt"},
      {"REPORT/a.rpt", "Report/a.rpt"},
      {"rEPORT/new.rpt", "Report/new.rpt"},
      {"Missing/Deeper/x", "Missing/Deeper/x"},
      {"report/", "report/"},
      {"REPORT/", "Report/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(MatchingPath(folder_ / row.given), folder_ / row.found);
  }
  EXPECT_EQ(MatchingParentPath(folder_ / "REPORT/A.RPT"), folder_ / "Report/A.RPT");
}

// Relative paths resolve against the current folder, as the system does.
TEST_F(PosixFilesTest, LookupOfRelativePath) {
  folder_.MakeFolder("Report");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder_.Path());
  EXPECT_EQ(MatchingPath("report/versao.txt"), "Report/versao.txt");
  EXPECT_EQ(MatchingPath("./REPORT"), "./Report");
  std::filesystem::current_path(before);
}

}  // namespace
}  // namespace versao
