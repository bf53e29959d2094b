/*
 * Runs the system's FileSystem and the free functions PathExists and ReadWholeFile against real
 * files in a scratch folder. The tests write entries through the folder helper, call the code
 * under test with full paths, then read names and contents back to see what really changed on
 * disk. A recurring rule is that FileSystem finds names whatever their case, even where the disk
 * itself tells cases apart. Most operations report failure by returning false, while OpenedSize
 * throws.
 */
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/failures.h"
#include "platform/links.h"
#include "platform/scratch_folder.h"

namespace versao {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using versao::testing::ScratchFolder;

// The test framework builds a new fixture for each test, so files left by one test are not seen by
// the next.
class FilesTest : public ::testing::Test {
 protected:
  FileSystem& files_ = SystemFileSystem();
  ScratchFolder folder_;
};

// One path, relative to the scratch folder, with the answers expected from IsFile and IsFolder.
// Both are false when the path leads to nothing.
struct PresenceRow {
  const char* path;
  bool is_file;
  bool is_folder;
};

// A folder with one of each kind of entry that the presence tests meet.
class PresenceTest : public FilesTest {
 protected:
  void SetUp() override {
    folder_.Write("file.exe", "x");
    folder_.MakeFolder("report");
    folder_.Write("report/versao.txt", "1");
  }

  // Asks both questions of every path, so an entry that counted as file and folder at once would
  // fail too.
  void Check(const PresenceRow& row) {
    SCOPED_TRACE(row.path);
    const std::string path = folder_ / row.path;
    EXPECT_EQ(files_.IsFile(path), row.is_file);
    EXPECT_EQ(files_.IsFolder(path), row.is_folder);
  }
};

TEST_F(PresenceTest, FilesAndFolders) {
  const PresenceRow rows[] = {
      {"file.exe", true, false},
      {"report", false, true},
      {"missing.exe", false, false},
      {"missing/file.exe", false, false},
      {"file.exe/inside", false, false},
      {"report/versao.txt", true, false},
      {"report/", false, true},
      // Names match without regard to case on every platform.
      {"FILE.EXE", true, false},
      {"Report", false, true},
      {"REPORT/Versao.TXT", true, false},
  };
  for (const PresenceRow& row : rows) Check(row);
}

// A link counts as what it leads to, and only while that can be opened.
TEST_F(PresenceTest, Links) {
  using testing::MakeLink;
  // The target comes first, then the link; the last argument is true for a link to a folder. Only
  // this first call may skip the test: once one link could be made, the later ones are required to
  // succeed.
  if (!MakeLink(folder_ / "file.exe", folder_ / "link_to_file", false)) {
    GTEST_SKIP() << "this system does not let the test make symbolic links";
  }
  // Nothing named gone.exe or gone is ever created, so these two links exist but lead nowhere.
  ASSERT_TRUE(MakeLink(folder_ / "gone.exe", folder_ / "dangling", false));
  ASSERT_TRUE(MakeLink(folder_ / "report", folder_ / "link_to_folder", true));
  ASSERT_TRUE(MakeLink(folder_ / "gone", folder_ / "dangling_folder", true));
  const PresenceRow rows[] = {
      {"link_to_file", true, false},
      {"dangling", false, false},
      {"link_to_folder", false, true},
      {"dangling_folder", false, false},
      {"Link_To_Folder/VERSAO.txt", true, false},
  };
  for (const PresenceRow& row : rows) Check(row);
}

// The backup move must never land on a name that is taken: both files stay.
TEST_F(FilesTest, MoveNeverOverwrites) {
  // The second row matters on a disk that tells cases apart: there a plain rename to KESTRUNE.EXE
  // would succeed and leave two names that differ only in case. The move has to look for a taken
  // name in any spelling.
  struct Row {
    const char* to;
  } rows[] = {{"kestrune.exe"}, {"KESTRUNE.EXE"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to);
    folder_.Write("kestrunen.exe", "new");
    folder_.Write("kestrune.exe", "old");
    EXPECT_FALSE(files_.Move(folder_ / "kestrunen.exe", folder_ / row.to));
    EXPECT_EQ(folder_.Read("kestrunen.exe"), "new");
    EXPECT_EQ(folder_.Read("kestrune.exe"), "old");
    EXPECT_THAT(folder_.Names(), ElementsAre("kestrune.exe", "kestrunen.exe"));
  }
}

TEST_F(FilesTest, MoveToFreeNameAndIntoFolderOfOtherCase) {
  folder_.Write("kestrune.exe", "app");
  folder_.MakeFolder("report");
  // The source is found although it was written in lower case, and the new name is free.
  EXPECT_TRUE(files_.Move(folder_ / "KESTRUNE.exe", folder_ / "1kestrune.exe"));
  EXPECT_EQ(folder_.Read("1kestrune.exe"), "app");
  EXPECT_TRUE(files_.Move(folder_ / "1kestrune.exe", folder_ / "Report/moved.exe"));
  EXPECT_EQ(folder_.Read("report/moved.exe"), "app");
  // The file went into the existing folder, and no second folder spelled Report appeared beside
  // it.
  EXPECT_THAT(folder_.Names(), ElementsAre("report"));
  EXPECT_FALSE(files_.Move(folder_ / "absent.exe", folder_ / "other.exe"));
}

TEST_F(FilesTest, ReplaceTakesTheExistingSpelling) {
  folder_.Write("new.tmp", "fresh");
  folder_.Write("layout.rpt", "stale");
  EXPECT_TRUE(files_.Replace(folder_ / "new.tmp", folder_ / "LAYOUT.RPT"));
  // One entry must remain, whichever spelling it has; a replace that missed the other case would
  // leave two. The check stops the test on failure because the next line indexes the list.
  ASSERT_EQ(folder_.Names().size(), 1u);
  EXPECT_EQ(folder_.Read(folder_.Names()[0]), "fresh");
}

TEST_F(FilesTest, ReplaceWhenTargetIsAbsent) {
  folder_.Write("new.tmp", "fresh");
  EXPECT_TRUE(files_.Replace(folder_ / "new.tmp", folder_ / "layout.rpt"));
  EXPECT_THAT(folder_.Names(), ElementsAre("layout.rpt"));
  EXPECT_EQ(folder_.Read("layout.rpt"), "fresh");
}

// A read-only copy is kept, as Windows refuses to replace it; the caller
// then reports the name as taken.
TEST_F(FilesTest, ReplaceRefusesReadOnlyTarget) {
  folder_.Write("new.tmp", "fresh");
  folder_.Write("layout.rpt", "kept");
  // Takes the write permission from everyone. On POSIX systems a rename asks only for write access
  // to the folder, so Replace has to check the target's own permission to refuse here.
  fs::permissions(folder_.Path() / "layout.rpt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(files_.Replace(folder_ / "new.tmp", folder_ / "layout.rpt"));
  EXPECT_EQ(folder_.Read("layout.rpt"), "kept");
  EXPECT_EQ(folder_.Read("new.tmp"), "fresh");
}

TEST_F(FilesTest, DeleteByAnySpelling) {
  folder_.Write("1kestrune.exe", "backup");
  EXPECT_TRUE(files_.Delete(folder_ / "1KESTRUNE.EXE"));
  EXPECT_TRUE(folder_.Names().empty());
  // The file is already gone, so a second delete reports false.
  EXPECT_FALSE(files_.Delete(folder_ / "1kestrune.exe"));
}

// Deleting a link to a folder removes the link only, never what it leads to.
TEST_F(FilesTest, DeleteLinkToFolderKeepsTheFolder) {
  folder_.MakeFolder("target");
  folder_.Write("target/inside.txt", "kept");
  // The link carries the name of a file the updater handles, but leads to a folder with contents.
  if (!testing::MakeLink(folder_ / "target", folder_ / "kestrunen.exe", true)) {
    GTEST_SKIP() << "this system does not let the test make symbolic links";
  }
  EXPECT_TRUE(files_.Delete(folder_ / "kestrunen.exe"));
  EXPECT_THAT(folder_.Names(), ElementsAre("target"));
  EXPECT_EQ(folder_.Read("target/inside.txt"), "kept");
}

TEST_F(FilesTest, OpenedSizeCountsBytes) {
  struct Row {
    const char* name;
    std::size_t size;
  } rows[] = {{"empty.exe", 0}, {"small.exe", 1}, {"blocks.exe", 3 * 65536 + 7}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    folder_.Write(row.name, std::string(row.size, 'k'));
    EXPECT_EQ(files_.OpenedSize(folder_ / row.name), static_cast<std::int64_t>(row.size));
  }
  folder_.Write("kestrunen.exe", "12345");
  EXPECT_EQ(files_.OpenedSize(folder_ / "KestruneN.EXE"), 5);
}

// The message names the whole path and the system's reason, the reason
// without the period that the system puts at its end.
TEST_F(FilesTest, OpenedSizeOfMissingFileNamesPathAndReason) {
  folder_.MakeFolder("report");
  // The first name does not exist and the second is a folder; both must fail in the same way, with
  // the same form of message.
  for (const char* name : {"kestrunen.exe", "report"}) {
    SCOPED_TRACE(name);
    const std::string path = folder_ / name;
    try {
      files_.OpenedSize(path);
      // Reached only when OpenedSize returns normally. An exception of another type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << "no failure";
    } catch (const EFOpenError& failure) {
      const std::string prefix = "Cannot open file \"" + fs::absolute(path).string() + "\". ";
      // Must hold before the reason is cut out below: substr throws when its start lies past the
      // end of the message.
      ASSERT_EQ(failure.Message().substr(0, prefix.size()), prefix);
      const std::string reason = failure.Message().substr(prefix.size());
      ASSERT_FALSE(reason.empty());
      EXPECT_NE(reason.back(), '.');
      EXPECT_NE(reason.back(), ' ');
    }
  }
}

// A folder does not count as existing here, unlike a file of the same standing.
TEST_F(FilesTest, PathExistsIsExactAndFilesOnly) {
  folder_.Write("versao.ini", "[update]\n");
  folder_.MakeFolder("report");
  EXPECT_TRUE(PathExists(folder_ / "versao.ini"));
  EXPECT_FALSE(PathExists(folder_ / "report"));
  EXPECT_FALSE(PathExists(folder_ / "other.ini"));
}

TEST_F(FilesTest, ReadWholeFileKeepsEveryByte) {
  // The explicit length of 6 keeps the bytes after the zero byte, where a plain C string would
  // end. Line breaks and 0xFF must also come back unchanged, and the 70000 further bytes make the
  // file larger than 64 KB.
  std::string bytes("a\0b\r\n\xff", 6);
  bytes += std::string(70000, 'z');
  folder_.Write("versao.ini", bytes);
  // Old text in the output shows that a read replaces it rather than appending to it.
  std::string contents = "before";
  EXPECT_TRUE(ReadWholeFile(folder_ / "versao.ini", contents));
  EXPECT_EQ(contents, bytes);
  EXPECT_FALSE(ReadWholeFile(folder_ / "missing.ini", contents));
}

}  // namespace
}  // namespace versao
