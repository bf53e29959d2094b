// The check that doctor and publish share for the smaller ways to the new
// build: each patch and packed copy a release manifest lists, downloaded as
// the updater downloads it (bounded by its entry, its SHA-256 held to it)
// and decoded into what the manifest lists as cliente/kestrunen.exe.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

// The build a patch decodes against, by its SHA-256: its bytes, or nothing
// with the reason in `why_not` ("its base ... is not the installed
// kestrune.exe").
using PatchReference =
    std::function<std::optional<std::string>(const std::string& base_sha256, std::string& why_not)>;

struct EncodedBuildCheck {
  TIdFTP& ftp;  // in the client folder
  CheckLines& lines;
  WaitDisplay& display;
  PatchReference reference;
};

// Every patch and packed entry of `manifest`, one line per check: the
// server's SIZE, the download to a temporary file (removed afterwards),
// its size and SHA-256 against the entry, then the decoding, bounded by the
// new build's listed size, whose result must be that build (size and
// SHA-256). A patch whose base is not at hand is checked up to its decoding,
// and the line says why it was not decoded. An entry outside the client
// folder, which the updater never takes, is a warning. False when a check
// failed.
bool CheckEncodedBuilds(EncodedBuildCheck& check, const ReleaseManifest& manifest);

}  // namespace versao
