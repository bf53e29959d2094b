// A signed manifest checked against the files of a release folder, as the
// updater would check what it downloads: size, SHA-256, and the version the
// manifest writes beside the file's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "server/release/release_manifest.h"
#include "tools/support/check_lines.h"

namespace versao {

struct LocalReleaseCheck {
  // The folder laid out as publish takes it (cliente/ files at its top).
  std::string folder;
  // A listed file that is not in the folder fails (a release folder); else
  // it is skipped (a manifest fetched without its files).
  bool missing_fails = true;
  // When set, the installed kestrune.exe the new build must not be older than.
  std::string installed_application;
  // What the keys are, for the line that says the signature does not hold.
  std::string key_origin = "this SigningKey";
};

// One line per check; the manifest is read only when `signature` holds for
// `text` with one of `keys` (the keys an installation trusts, TrustedKeys in
// update/trusted_release.h). The manifest, when it was read.
std::optional<ReleaseManifest> CheckLocalRelease(const LocalReleaseCheck& check,
                                                 const std::string& text, const Bytes& signature,
                                                 const std::vector<Bytes>& keys, CheckLines& lines);

}  // namespace versao
