#include <windows.h>

#include <gtest/gtest.h>

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/scratch_folder.h"
#include "platform/win32/utf16.h"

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

// The size check opens without sharing: a file that another program holds
// open without sharing cannot be checked.
TEST_F(Win32FilesTest, FileHeldWithoutSharingCannotBeOpened) {
  folder_.Write("kestrunen.exe", "new");
  const HANDLE held = CreateFileW(ToUtf16(folder_ / "kestrunen.exe").c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenFailure(folder_ / "kestrunen.exe"),
            Expected("kestrunen.exe", ERROR_SHARING_VIOLATION));
  // Still present as a file while held.
  EXPECT_TRUE(files_.IsFile(folder_ / "kestrunen.exe"));
  CloseHandle(held);
  EXPECT_EQ(files_.OpenedSize(folder_ / "kestrunen.exe"), 3);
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
