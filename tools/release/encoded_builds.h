// The smaller ways publish lists beside a new build (see the updater's
// update/encoded_build.h): a zstd patch from each build installations may
// run, and a packed copy. Which bases, under which names, and which frames
// are worth listing.
//
// Names in the client folder, fixed by the builds' SHA-256 (their first 16
// hex digits):
//   kestrunen-NEW16-BASE16.patch.zst   the patch from BASE to NEW
//   kestrunen-NEW16.packed.zst         the packed copy of NEW
// Each release's frames have names of their own, so the files the previous
// manifest lists stay as they are until the new manifest is in place, and
// an installation that read it a moment earlier still finds what it lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"

namespace versao {

// A build a patch may start from.
struct PatchBase {
  std::string sha256;
  std::string origin;  // for the lines: "kept build 3", "the server's current build"
};

// The bases of the new build's patches: each of `kept` (the history, newest
// first) and then `server` (the build the server's manifest lists as
// cliente/kestrunen.exe), each SHA-256 once, never the new build itself.
std::vector<PatchBase> PatchBases(const std::string& new_sha256, const std::vector<PatchBase>& kept,
                                  const std::optional<PatchBase>& server);

std::string PatchName(const std::string& new_sha256, const std::string& base_sha256);
std::string PackedName(const std::string& new_sha256);

// Whether `name` is one that publish gives a frame: those of the client
// folder that publish removes once no manifest of its lists them.
bool IsEncodedBuildName(const std::string& name);

// One frame made for the new build.
struct EncodedBuild {
  std::string name;  // in the client folder
  PatchBase base;    // empty sha256 for the packed copy
  std::string frame;
  std::string sha256;

  bool IsPatch() const { return !base.sha256.empty(); }
  std::string ManifestPath() const { return std::string(kManifestFolder) + name; }
  std::int64_t Size() const { return static_cast<std::int64_t>(frame.size()); }
};

EncodedBuild MakePatch(const std::string& new_sha256, const PatchBase& base,
                       const std::string& reference, const std::string& build);
EncodedBuild MakePacked(const std::string& new_sha256, const std::string& build);

// "patch from 9f86d081884c (kept build 3): 123456 bytes (4.1% of 3000000)",
// "packed copy: ...".
std::string FrameSizeText(const EncodedBuild& frame, std::int64_t build_size);

// The frames worth listing, in the manifest's order (patches, then the
// packed copy): a packed copy not smaller than the build saves nothing over
// the plain download; a patch not smaller than what an installation gets
// without it (the packed copy when listed, else the build) neither, and the
// updater would take it first. What is left out comes back in `left_out`,
// one text each.
std::vector<EncodedBuild> FramesWorthListing(std::vector<EncodedBuild> frames,
                                             std::int64_t build_size,
                                             std::vector<std::string>& left_out);

// The manifest's entries for `frames`, added to `manifest`.
void ListFrames(const std::vector<EncodedBuild>& frames, ReleaseManifest& manifest);

}  // namespace versao
