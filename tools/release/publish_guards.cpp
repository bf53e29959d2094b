/*
 * Makes the texts with which a release is refused or described before publishing; nothing here
 * writes to a server. The version guards pick the new build with NewBuild, read its version from
 * the local file and leave the ordering to IsOlderRelease. RollbackLine looks at the same manifest
 * entry as OlderThanListed, but it also answers when the two versions cannot be compared.
 * VersionLines refuses nothing and only sets old and new versions side by side.
 */
#include "tools/release/publish_guards.h"

#include "platform/files.h"
#include "platform/pe_version.h"
#include "platform/text.h"
#include "server/release/installation_names.h"
#include "tools/release/release_version.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// Works on its own copy and drops every slash at the end: "site//" becomes "site", and "/" becomes
// empty.
std::string WithoutEndSlashes(std::string folder) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// Collects all the differences before it answers, so that a wrong host and a wrong port appear in
// one message.
std::string AddressDisagrees(const std::string& host, int port, const std::string& folder,
                             const UpdateSettings& settings, const std::string& settings_path) {
  std::vector<std::string> differences;
  // Host names do not depend on letter case; the folder below is compared exactly, apart from
  // slashes at its end.
  if (!EqualsIgnoringAsciiCase(host, settings.ServerHost)) {
    differences.push_back("the host " + Quoted(host) +
                          " against ServerHost=" + settings.ServerHost);
  }
  if (port != settings.ServerPort) {
    differences.push_back("the port " + std::to_string(port) +
                          " against ServerPort=" + std::to_string(settings.ServerPort));
  }
  if (!folder.empty() &&
      WithoutEndSlashes(folder) != WithoutEndSlashes(settings.RemoteSiteFolder)) {
    differences.push_back("the folder " + Quoted(folder) +
                          " against RemoteSiteFolder=" + settings.RemoteSiteFolder);
  }
  if (differences.empty()) return std::string();
  std::string text = "the address and " + Quoted(settings_path) + " disagree: ";
  for (std::size_t i = 0; i < differences.size(); ++i) {
    text += (i == 0 ? "" : "; ") + differences[i];
  }
  return text + ". Installations with these settings would never see this release";
}

// The reference points into `files`, so it holds only while that vector lives and is not changed.
const ReleaseFile& NewBuild(const std::vector<ReleaseFile>& files) {
  for (const ReleaseFile& file : files) {
    if (file.ManifestPath() == kNewBuildPath) return file;
  }
  // The fallback needs a list that is not empty. ReleaseFiles puts the new build last, which is
  // why the last file stands in for it.
  return files.back();
}

std::string OlderThanInstalled(const std::vector<ReleaseFile>& files,
                               const std::string& installed_path) {
  // Without an installed file at that path there is nothing to compare with, so the guard does not
  // object.
  if (!PathExists(installed_path)) return std::string();
  const ReleaseFile& build = NewBuild(files);
  // The version comes from the file and not from ReleaseFile::version, so this guard does not
  // depend on ReadVersions having run.
  const std::optional<FileVersion> fresh = PeFileVersionOfFile(build.local);
  const std::optional<FileVersion> installed = PeFileVersionOfFile(installed_path);
  if (!IsOlderRelease(fresh, installed)) return std::string();
  return Quoted(build.local) + " has " + VersionText(fresh) + ", older than the installed " +
         Quoted(installed_path) + " " + VersionText(installed) +
         ": that installation, and every one as recent, would refuse it. Give the new build a "
         "higher FILEVERSION";
}

std::string OlderThanListed(const std::vector<ReleaseFile>& files,
                            const ReleaseManifest& server_manifest) {
  const ManifestFile* listed = server_manifest.Find(kNewBuildPath);
  if (listed == nullptr) return std::string();
  const ReleaseFile& build = NewBuild(files);
  const std::optional<FileVersion> fresh = PeFileVersionOfFile(build.local);
  const std::optional<FileVersion> before = ParseVersionText(listed->version);
  if (!IsOlderRelease(fresh, before)) return std::string();
  return Quoted(build.local) + " has " + VersionText(fresh) + ", older than the " +
         listed->version + " that the server's manifest (serial " +
         std::to_string(server_manifest.serial) +
         ") lists: every installation that took that build would refuse it. Give the new build "
         "a higher FILEVERSION";
}

std::string RollbackLine(const std::vector<ReleaseFile>& files,
                         const ReleaseManifest& server_manifest) {
  const ManifestFile* live = server_manifest.Find(kNewBuildPath);
  // The server lists no build under this path, so the release replaces none and there is no
  // rollback to announce.
  if (live == nullptr) return std::string();
  const std::optional<FileVersion> fresh = PeFileVersionOfFile(NewBuild(files).local);
  const std::optional<FileVersion> before = ParseVersionText(live->version);
  // Without both versions nothing tells older from newer: the maker's word
  // stands, as it does for the installations' own guard.
  const bool comparable = fresh && before;
  // Only two known versions with the new one not older end without a line. If either is missing,
  // the line is still returned.
  if (comparable && !IsOlderRelease(fresh, before)) return std::string();
  return "rollback: " + std::string(kNewBuildPath) + " " + VersionText(fresh) + " replaces " +
         live->version + " for every installation; allow-older-build";
}

std::vector<std::string> VersionLines(const std::vector<ReleaseFile>& files,
                                      const std::optional<ReleaseManifest>& server_manifest) {
  std::vector<std::string> lines;
  for (const ReleaseFile& file : files) {
    // Three cases are told apart: no manifest at all, a manifest without this file, and a listed
    // version.
    std::string before = "no manifest on the server";
    if (server_manifest) {
      const ManifestFile* listed = server_manifest->Find(file.ManifestPath());
      before = listed == nullptr ? "not in the server's manifest"
                                 : "the server's manifest: " + listed->version;
    }
    // Prints `file.version` as stored, so ReadVersions has to run first or the version is blank.
    lines.push_back("version: " + file.ManifestPath() + " " + file.version + " (" + before + ")");
  }
  return lines;
}

}  // namespace versao
