// The reader against the executables that windres and the MinGW linker made,
// and against Windows' own reading of the same files.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pe_version.h"
#include "platform/scratch_folder.h"
#include "platform/win32/utf16.h"
#include "support/pe_image.h"

namespace versao {
namespace {

using testing::PeFormat;
using testing::ScratchFolder;

// What GetFileVersionInfoW finds as the fixed file version.
std::optional<FileVersion> WindowsFileVersion(const std::string& path) {
  const std::wstring wide = ToUtf16(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
      fixed_size < sizeof *fixed) {
    return std::nullopt;
  }
  return FileVersion{{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                      HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)}};
}

TEST(PeVersionWin32, StandInsBuiltWithTheirVersionResource) {
  struct Row {
    const char* path;
    FileVersion expected;
  };
  const Row rows[] = {
      {FAKE_KESTRUNE_0_9, {{0, 9, 0, 0}}},
      {FAKE_KESTRUNE_2_0, {{2, 0, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(PeFileVersionOfFile(row.path), row.expected);
    EXPECT_EQ(WindowsFileVersion(row.path), row.expected);
  }
}

// The images the tests make are read by Windows as by the reader.
TEST(PeVersionWin32, MadeImagesReadAsWindowsReadsThem) {
  ScratchFolder folder;
  const FileVersion version{{3, 1, 4, 15}};
  for (PeFormat format : {PeFormat::kPe32Plus, PeFormat::kPe32}) {
    SCOPED_TRACE(format == PeFormat::kPe32Plus ? "PE32+" : "PE32");
    testing::WritePeImage(folder / "app.exe", version, format);
    EXPECT_EQ(PeFileVersionOfFile(folder / "app.exe"), version);
    EXPECT_EQ(WindowsFileVersion(folder / "app.exe"), version);
  }
}

}  // namespace
}  // namespace versao
