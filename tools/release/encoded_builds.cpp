/*
 * Turns a new build into zstd frames and decides which of them the release manifest lists.
 * PatchBases picks the builds to start from, MakePatch and MakePacked make one named and hashed
 * frame each, FramesWorthListing drops those that save no bytes, and ListFrames adds the rest to
 * the manifest. The functions share no state and write no files: the frames travel between them in
 * memory, as EncodedBuild values.
 */
#include "tools/release/encoded_builds.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/sha256.h"
#include "platform/text.h"
#include "server/release/installation_names.h"
#include "tools/release/zstd_encode.h"

namespace versao {

namespace {

constexpr const auto& kStem = kNewBuildFrameStem;
const char kPatchEnd[] = ".patch.zst";
const char kPackedEnd[] = ".packed.zst";
constexpr std::size_t kShortHex = 16;

bool IsLowerHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string ShortHex(const std::string& sha256) {
  return sha256.substr(0, kShortHex);
}

// The hex digits between the stem and `end`, split at the blanks' place.
bool HexParts(const std::string& name, const std::string& end, std::size_t parts) {
  if (!StartsWith(name, kStem) || !EndsWith(name, end)) return false;
  const std::size_t stem = std::string(kStem).size();
  // Two parts take 2 * 16 + 1 = 33 characters, one part takes 16. Once the length matches, the
  // stem and the ending cannot overlap, and the indexing in the loop stays within the name.
  const std::size_t expected = parts * kShortHex + (parts - 1);
  if (name.size() != stem + expected + end.size()) return false;
  for (std::size_t part = 0; part < parts; ++part) {
    // Each part starts 17 characters after the one before, 16 digits and a dash.
    const std::size_t at = stem + part * (kShortHex + 1);
    if (!IsLowerHex(name.substr(at, kShortHex))) return false;
    if (part + 1 < parts && name[at + kShortHex] != '-') return false;
  }
  return true;
}

// A `whole` of zero gives "0.0%" instead of a division by zero.
std::string Percent(std::int64_t part, std::int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

}  // namespace

std::vector<PatchBase> PatchBases(const std::string& new_sha256, const std::vector<PatchBase>& kept,
                                  const std::optional<PatchBase>& server) {
  std::vector<PatchBase> bases;
  // Starting the set with the new build's SHA-256 makes `add` refuse that build like any repeated
  // one.
  std::set<std::string> seen{new_sha256};
  const auto add = [&](const PatchBase& base) {
    if (seen.insert(base.sha256).second) bases.push_back(base);
  };
  // The first entry with a SHA-256 wins. When the server's build is also among the kept ones, it
  // keeps its place and its `origin` from `kept`.
  for (const PatchBase& base : kept) add(base);
  if (server) add(*server);
  return bases;
}

// The new build comes first and the base second. The name holds 16 digits of each SHA-256; the
// full base hash travels in the manifest entry.
std::string PatchName(const std::string& new_sha256, const std::string& base_sha256) {
  return kStem + ShortHex(new_sha256) + "-" + ShortHex(base_sha256) + kPatchEnd;
}

std::string PackedName(const std::string& new_sha256) {
  return kStem + ShortHex(new_sha256) + kPackedEnd;
}

bool IsEncodedBuildName(const std::string& name) {
  return HexParts(name, kPatchEnd, 2) || HexParts(name, kPackedEnd, 1);
}

// `reference` must be the bytes of `base`: the name and the manifest entry are taken from `base`,
// and nothing here compares the two.
EncodedBuild MakePatch(const std::string& new_sha256, const PatchBase& base,
                       const std::string& reference, const std::string& build) {
  EncodedBuild patch;
  patch.name = PatchName(new_sha256, base.sha256);
  patch.base = base;
  patch.frame = MakeZstdPatch(reference, build);
  // The hash of the frame itself, as it will be downloaded, not of the build it unpacks to.
  patch.sha256 = Sha256Hex(Sha256Of(patch.frame));
  return patch;
}

// `base` is left empty, and that alone makes IsPatch() false and marks this as the packed copy.
EncodedBuild MakePacked(const std::string& new_sha256, const std::string& build) {
  EncodedBuild packed;
  packed.name = PackedName(new_sha256);
  packed.frame = MakeZstdPacked(build);
  packed.sha256 = Sha256Hex(Sha256Of(packed.frame));
  return packed;
}

std::string FrameSizeText(const EncodedBuild& frame, std::int64_t build_size) {
  const std::string what = frame.IsPatch() ? "patch from " + frame.base.sha256.substr(0, 12) +
                                                 " (" + frame.base.origin + ")"
                                           : std::string("packed copy");
  return what + ": " + std::to_string(frame.Size()) + " bytes (" +
         Percent(frame.Size(), build_size) + " of " + std::to_string(build_size) + ")";
}

std::vector<EncodedBuild> FramesWorthListing(std::vector<EncodedBuild> frames,
                                             std::int64_t build_size,
                                             std::vector<std::string>& left_out) {
  left_out.clear();
  // The size a patch has to beat. For a build of 1000 bytes and a packed copy of 400, a patch of
  // 300 is listed and one of 400 is not; if the packed copy has 1000 bytes itself, it is left out
  // and the limit stays 1000.
  std::int64_t without_patch = build_size;
  std::vector<EncodedBuild> packed;
  std::vector<EncodedBuild> patches;
  for (EncodedBuild& frame : frames) {
    if (frame.IsPatch()) {
      // Patches wait for the second loop, since a packed copy later in `frames` may still lower
      // the limit.
      patches.push_back(std::move(frame));
    } else if (frame.Size() >= build_size) {
      left_out.push_back(FrameSizeText(frame, build_size) +
                         ": not smaller than the build, left out (the plain download costs no " +
                         "more)");
    } else {
      without_patch = std::min(without_patch, frame.Size());
      packed.push_back(std::move(frame));
    }
  }
  std::vector<EncodedBuild> listed;
  for (EncodedBuild& patch : patches) {
    if (patch.Size() >= without_patch) {
      left_out.push_back(FrameSizeText(patch, build_size) + ": not smaller than the " +
                         (packed.empty() ? std::string("build") : "packed copy") +
                         ", left out (installations of that build take the " +
                         (packed.empty() ? "plain download" : "packed copy") + " instead)");
    } else {
      listed.push_back(std::move(patch));
    }
  }
  // Moved over only now: the texts above ask packed.empty() to say what takes a patch's place.
  for (EncodedBuild& each : packed) listed.push_back(std::move(each));
  return listed;
}

void ListFrames(const std::vector<EncodedBuild>& frames, ReleaseManifest& manifest) {
  for (const EncodedBuild& frame : frames) {
    if (frame.IsPatch()) {
      // The values go in by position: the frame's size, the frame's SHA-256, the base's SHA-256,
      // the path. Both hashes are strings, so swapping them would still compile.
      manifest.patches.push_back(
          {frame.Size(), frame.sha256, frame.base.sha256, frame.ManifestPath()});
    } else {
      manifest.packed.push_back({frame.Size(), frame.sha256, frame.ManifestPath()});
    }
  }
}

}  // namespace versao
