#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/scratch_folder.h"
#include "platform/win32/utf16.h"

namespace versao {
namespace {

// A folder with a blank and characters outside the ANSI code page: the
// program is still found and started.
TEST(ProcessStart, StartsFromFolderOutsideTheAnsiCodePage) {
  testing::ScratchFolder folder;
  const std::string inner = "pasta \xD0\xBA\xE2\x82\xAC";  // a blank, Cyrillic and the euro
  // Made by the wide call: std::filesystem would read the name in the ANSI
  // code page.
  ASSERT_TRUE(CreateDirectoryW(ToUtf16(folder / inner).c_str(), nullptr));
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string program = folder / (inner + "\\kestrune.exe");
  // A small program that ends by itself at once.
  ASSERT_TRUE(CopyFileW((std::wstring(system, length) + L"\\hostname.exe").c_str(),
                        ToUtf16(program).c_str(), TRUE));
  ASSERT_TRUE(SystemFileSystem().IsFile(program));
  EXPECT_TRUE(SystemProcessStarter().StartHidden(program));
}

}  // namespace
}  // namespace versao
