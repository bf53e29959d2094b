// What publish refuses before anything is written to a server: a release
// that installations would refuse, or one aimed at the wrong place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/release/release_manifest.h"
#include "server/settings/update_settings.h"
#include "tools/release/release_files.h"

namespace versao {

// Each text is empty when there is nothing to refuse, else one line that
// says what is wrong and what it would do to installations.

// The address and the settings file name another host, port or
// RemoteSiteFolder (an address without a folder takes the file's).
std::string AddressDisagrees(const std::string& host, int port, const std::string& folder,
                             const UpdateSettings& settings, const std::string& settings_path);

// The new kestrunen.exe is older than the installed kestrune.exe at
// `installed_path` (when there is one), which would refuse it.
std::string OlderThanInstalled(const std::vector<ReleaseFile>& files,
                               const std::string& installed_path);

// The new kestrunen.exe is older than the build the server's manifest lists.
std::string OlderThanListed(const std::vector<ReleaseFile>& files,
                            const ReleaseManifest& server_manifest);

// What --rollback does when the new kestrunen.exe is older than the build
// the server's manifest lists ("rollback: cliente/kestrunen.exe 1.0.0.0
// replaces 2.0.0.0 for every installation; allow-older-build"); empty when
// both carry a version and it is not older: there is nothing to roll back.
std::string RollbackLine(const std::vector<ReleaseFile>& files,
                         const ReleaseManifest& server_manifest);

// The release's kestrunen.exe.
const ReleaseFile& NewBuild(const std::vector<ReleaseFile>& files);

// "version: cliente/kestrunen.exe 2.0.0.1 (the server's manifest: 2.0.0.0)"
// for every file.
std::vector<std::string> VersionLines(const std::vector<ReleaseFile>& files,
                                      const std::optional<ReleaseManifest>& server_manifest);

}  // namespace versao
