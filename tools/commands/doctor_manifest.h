// doctor's checks of the release manifest: the manifest as the updater reads
// it, the serial against the installation's versao.state, and the server's
// files that the manifest does not list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"
#include "tools/server/remote_manifest.h"
#include "tools/support/check_lines.h"

namespace versao {

// The manifest as an update fetched it (or the failure of the fetch), held
// against the serial of `installation_folder`'s versao.state, and what it
// tells its installations as of `now` (SteeringLines, doctor_steering.h).
// The manifest when the updater would take it; one line per check.
std::optional<ReleaseManifest> CheckServerManifest(const RemoteManifest& remote,
                                                   const std::string& fetch_failure,
                                                   CheckLines& lines, const std::string& key_origin,
                                                   const std::string& installation_folder,
                                                   std::int64_t now);

// The names of the remote `subfolder` ("cliente/", "report/") that no
// installation takes: a temporary of a publish that stopped, and with a
// manifest, a file it does not list. A warning each, or with `refused` (the
// refresh is due and would show its refusal box) a failed line for an
// unlisted file. The names to check further (listed ones) come back.
std::vector<std::string> NameUnlisted(const std::vector<std::string>& names,
                                      const std::string& subfolder, const ReleaseManifest* manifest,
                                      bool refused, CheckLines& lines);

}  // namespace versao
