// What a publish would do again or undo without being asked: the build the
// server already lists, sent and patched once more for nothing, or the
// patches and packed copies of the live release dropped because the history
// folder was left out, after which every installation downloads the whole
// build.
#pragma once

#include <string>
#include <vector>

#include "server/release/release_manifest.h"
#include "tools/release/release_files.h"

namespace versao {

// "the new cliente/kestrunen.exe is already published as serial N (...)"
// when `live` lists exactly these files, or another build of the same file
// version; empty otherwise.
std::string AlreadyPublished(const std::vector<ReleaseFile>& files, const ReleaseManifest& live);

// The patches and packed copies `live` lists, one name after another ("" for
// none): what a publish without --history removes.
std::string ListedFrames(const ReleaseManifest& live);

}  // namespace versao
