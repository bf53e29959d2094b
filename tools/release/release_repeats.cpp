#include "tools/release/release_repeats.h"

#include "tools/release/publish_guards.h"

namespace versao {

namespace {

// Every file of the release listed with its bytes, and nothing more: the
// live release and this one are the same.
bool ListsExactly(const std::vector<ReleaseFile>& files, const ReleaseManifest& live) {
  if (live.files.size() != files.size()) return false;
  for (const ReleaseFile& file : files) {
    const ManifestFile* listed = live.Find(file.ManifestPath());
    if (listed == nullptr || listed->sha256 != file.sha256) return false;
  }
  return true;
}

}  // namespace

std::string AlreadyPublished(const std::vector<ReleaseFile>& files, const ReleaseManifest& live) {
  const ReleaseFile& build = NewBuild(files);
  const ManifestFile* listed = live.Find(build.ManifestPath());
  if (listed == nullptr) return std::string();
  std::string same;
  if (listed->sha256 == build.sha256) {
    // The same build with other report or schema files is a release of
    // its own: the files it refreshes are what changed.
    if (!ListsExactly(files, live)) return std::string();
    same = "the same SHA-256, and every other file as listed";
  } else if (build.version != "-" && listed->version == build.version) {
    same = "the same file version " + build.version;
  } else {
    return std::string();
  }
  return "the new " + build.ManifestPath() + " is already published as serial " +
         std::to_string(live.serial) + " (" + same +
         "): give --republish to send it again under a new serial";
}

std::string ListedFrames(const ReleaseManifest& live) {
  std::string names;
  const auto add = [&names](const std::string& path) {
    names += (names.empty() ? "" : ", ") + path;
  };
  for (const ManifestPatch& patch : live.patches) add(patch.path);
  for (const ManifestPacked& packed : live.packed) add(packed.path);
  return names;
}

}  // namespace versao
