#include "tools/release/release_version.h"

#include <cstdint>
#include <fstream>

#include "platform/files.h"
#include "tools/support/command_support.h"

namespace versao {

std::string VersionText(const std::optional<FileVersion>& version) {
  return version ? version->ToString() : std::string("no file version");
}

bool LooksLikeWindowsExecutable(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  char head[2] = {};
  return in.read(head, 2) && head[0] == 'M' && head[1] == 'Z';
}

bool IsPeImageFile(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  unsigned char head[64] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[0] != 'M' || head[1] != 'Z') {
    return false;
  }
  // e_lfanew, the 32-bit offset of the PE header, at 0x3C.
  const std::uint32_t offset =
      static_cast<std::uint32_t>(head[0x3C]) | static_cast<std::uint32_t>(head[0x3D]) << 8 |
      static_cast<std::uint32_t>(head[0x3E]) << 16 | static_cast<std::uint32_t>(head[0x3F]) << 24;
  char signature[4] = {};
  in.seekg(offset);
  return in.read(signature, sizeof signature) && signature[0] == 'P' && signature[1] == 'E' &&
         signature[2] == 0 && signature[3] == 0;
}

std::optional<FileVersion> ParseVersionText(const std::string& text) {
  FileVersion version;
  std::size_t part = 0;
  std::uint32_t value = 0;
  bool digits = false;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '.') {
      if (!digits || part >= 4) return std::nullopt;
      version.parts[part++] = static_cast<std::uint16_t>(value);
      value = 0;
      digits = false;
    } else if (text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
      digits = true;
      if (value > 0xFFFF) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (part != 4) return std::nullopt;
  return version;
}

std::string ManifestVersionText(const std::optional<FileVersion>& version) {
  return version ? version->ToString() : std::string("-");
}

VersionVerdict CompareWithInstalled(const std::string& new_path, const std::string& new_name,
                                    const std::string& installed_path) {
  const std::optional<FileVersion> fresh = PeFileVersionOfFile(new_path);
  VersionVerdict verdict;
  if (!PathExists(installed_path)) {
    verdict.text = new_name + " has " + VersionText(fresh) + "; there is no installed " +
                   Quoted(installed_path) + " to compare it with";
    return verdict;
  }
  const std::optional<FileVersion> installed = PeFileVersionOfFile(installed_path);
  const std::string both = new_name + " has " + VersionText(fresh) + ", the installed " +
                           Quoted(installed_path) + " " + VersionText(installed);
  if (IsOlderRelease(fresh, installed)) {
    verdict.older = true;
    verdict.text = both + ": older than the installed build, so the updater would refuse it";
  } else if (fresh && installed) {
    verdict.text = both;
  } else {
    verdict.text = both + " (without both, the updater does not compare them)";
  }
  return verdict;
}

}  // namespace versao
