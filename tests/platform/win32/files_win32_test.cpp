#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/scratch_folder.h"
#include "platform/win32/utf16.h"
#include "support/win32/holding_pauser.h"

namespace versao {
namespace {

class Win32FilesTest : public ::testing::Test {
 protected:
  std::string Expected(const std::string& name, DWORD error) {
    return "Cannot open file \"" + (folder_ / name) + "\". " +
           SystemErrorText(static_cast<int>(error));
  }

  std::string OpenFailure(const std::string& path) {
    try {
      files_.OpenedSize(path);
    } catch (const EFOpenError& failure) {
      return failure.Message();
    }
    return "no failure";
  }

  FileSystem& files_ = SystemFileSystem();
  testing::ScratchFolder folder_;
};

TEST_F(Win32FilesTest, OpenFailureTexts) {
  EXPECT_EQ(OpenFailure(folder_ / "kestrunen.exe"),
            Expected("kestrunen.exe", ERROR_FILE_NOT_FOUND));
  // Forward slashes, as a remote sub-folder brings them, come out as the
  // system writes the full path.
  folder_.MakeFolder("report");
  EXPECT_EQ(OpenFailure(folder_ / "report/x.rpt"), Expected("report\\x.rpt", ERROR_FILE_NOT_FOUND));
}

struct HeldRow {
  const char* name;
  int release_at_pause;  // 0: never within the wait
  bool succeeds;
  std::size_t pauses;
};

// The size check's open, moves and deletes of a file held without sharing
// wait for it to be let go, for up to ten seconds in quarter-second steps;
// then the refusal counts, with the system's reason in the open's text.
TEST_F(Win32FilesTest, HeldFilesAreWaitedFor) {
  const HeldRow rows[] = {
      {"let go after three quarter-seconds", 3, true, 3},
      {"held beyond the wait", 0, false, 40},
  };
  const std::string path = folder_ / "kestrunen.exe";
  std::string open_failure;
  const std::pair<const char*, std::function<bool(FileSystem&)>> operations[] = {
      {"open for the size check",
       [&](FileSystem& files) {
         try {
           return files.OpenedSize(path) == 3;
         } catch (const EFOpenError& failure) {
           open_failure = failure.Message();
           return false;
         }
       }},
      {"move", [&](FileSystem& files) { return files.Move(path, folder_ / "kestrune.exe"); }},
      {"delete", [&](FileSystem& files) { return files.Delete(path); }},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [what, operation] : operations) {
      SCOPED_TRACE(what);
      folder_.Write("kestrunen.exe", "new");
      open_failure.clear();
      {
        testing::HoldingPauser pauser(path, row.release_at_pause);
        ASSERT_TRUE(pauser.Holding());
        EXPECT_TRUE(files_.IsFile(path)) << "present as a file while held";
        EXPECT_EQ(operation(*MakeSystemFileSystem(pauser)), row.succeeds);
        EXPECT_EQ(pauser.pauses, std::vector<int>(row.pauses, 250));
      }
      if (what == std::string("open for the size check") && !row.succeeds) {
        EXPECT_EQ(open_failure, Expected("kestrunen.exe", ERROR_SHARING_VIOLATION));
      }
      DeleteFileW(ToUtf16(folder_ / "kestrune.exe").c_str());
      DeleteFileW(ToUtf16(path).c_str());
    }
  }
}

// Names with characters outside the ANSI code page work as any other.
TEST_F(Win32FilesTest, NamesOutsideTheAnsiCodePage) {
  const std::string name = "\xD0\xBA\xD0\xB5\xD1\x81\xE2\x82\xAC.exe";  // Cyrillic and the euro
  const HANDLE made = CreateFileW(ToUtf16(folder_ / name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  EXPECT_TRUE(files_.IsFile(folder_ / name));
  EXPECT_EQ(files_.OpenedSize(folder_ / name), 0);
  EXPECT_TRUE(files_.Move(folder_ / name, folder_ / "kestrune.exe"));
  EXPECT_TRUE(files_.IsFile(folder_ / "kestrune.exe"));
}

}  // namespace
}  // namespace versao
