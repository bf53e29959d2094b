#include "tools/release/release_version.h"

#include <fstream>

#include "platform/files.h"
#include "tools/commands/command_support.h"

namespace versao {

std::string VersionText(const std::optional<FileVersion>& version) {
  return version ? version->ToString() : std::string("no file version");
}

bool LooksLikeWindowsExecutable(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  char head[2] = {};
  return in.read(head, 2) && head[0] == 'M' && head[1] == 'Z';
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
