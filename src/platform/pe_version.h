// The file version that a Windows executable carries in its version resource
// (the fixed part of VS_VERSION_INFO), read without the Windows API so that
// both builds decide alike. The bytes may come from anybody: every offset is
// checked, and a file that is not what it should be simply carries none.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace versao {

class ReadOnlyFile;

// The four parts of FILEVERSION, most significant first: 2.0.0.1 is
// {2, 0, 0, 1}. Ordered part by part.
struct FileVersion {
  std::array<std::uint16_t, 4> parts = {};

  friend auto operator<=>(const FileVersion&, const FileVersion&) = default;
  // "2.0.0.1".
  std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const FileVersion& version);

// The rule against going back to an older release: true only when both files
// carry a version and the arriving one is lower. Equal passes (every run
// reinstalls the current build); without both there is nothing to compare.
inline bool IsOlderRelease(const std::optional<FileVersion>& arriving,
                           const std::optional<FileVersion>& installed) {
  return arriving && installed && *arriving < *installed;
}

// The FILEVERSION of the first version resource of a PE image (PE32 or
// PE32+) held in memory. Empty when the bytes are not such an image, carry
// no version resource, or the resource is malformed.
std::optional<FileVersion> PeFileVersion(std::string_view image);

// The same for a file, of which only the headers and the resource pieces are
// read. Empty also when the file cannot be opened or read. A UTF-8 path.
std::optional<FileVersion> PeFileVersionOfFile(const std::string& path);
// The same for a file already open.
std::optional<FileVersion> PeFileVersionOfOpenFile(ReadOnlyFile& file);

// A file's version as the file system could read it. `held`: another program
// kept the file from being opened beyond the waits for held files, so its
// version is unknown, which is not the same as absent.
struct VersionReading {
  std::optional<FileVersion> version;
  bool held = false;
};

}  // namespace versao
