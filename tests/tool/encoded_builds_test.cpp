// Which patches publish makes for a new build, under which names, which
// frames are worth listing, and the manifest lines that list them.
#include "tools/release/encoded_builds.h"

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "platform/zstd_decode.h"
#include "support/noise_bytes.h"
#include "support/temp_folder.h"

namespace versao {
namespace {

using testing::NoiseBytes;
using testing::TempFolder;

std::string Hex(const std::string& bytes) {
  return Sha256Hex(Sha256Of(bytes));
}

const std::string kNew = Hex("new");
const std::string kOne = Hex("one");
const std::string kTwo = Hex("two");
const std::string kServer = Hex("server");

std::vector<std::string> Shas(const std::vector<PatchBase>& bases) {
  std::vector<std::string> shas;
  for (const PatchBase& base : bases) shas.push_back(base.sha256);
  return shas;
}

// Each kept build and the server's current one, once each, never the new
// build: an installation of it has nothing to patch.
TEST(EncodedBuilds, PatchesFromEachKeptBuildAndTheServersOnce) {
  const struct Row {
    const char* name;
    std::vector<std::string> kept;
    std::optional<std::string> server;
    std::vector<std::string> bases;
  } rows[] = {
      {"nothing kept, no server build", {}, std::nullopt, {}},
      {"the server's build alone", {}, kServer, {kServer}},
      {"kept builds, then the server's", {kTwo, kOne}, kServer, {kTwo, kOne, kServer}},
      {"the server's build is kept", {kTwo, kOne}, kOne, {kTwo, kOne}},
      {"the server holds the new build", {kOne}, kNew, {kOne}},
      {"the new build is kept already", {kNew, kOne}, std::nullopt, {kOne}},
      {"a build kept twice", {kOne, kTwo, kOne}, std::nullopt, {kOne, kTwo}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<PatchBase> kept;
    for (const std::string& sha : row.kept) kept.push_back({sha, "kept"});
    std::optional<PatchBase> server;
    if (row.server) server = PatchBase{*row.server, "server"};
    const std::vector<PatchBase> bases = PatchBases(kNew, kept, server);
    EXPECT_EQ(Shas(bases), row.bases);
    if (!bases.empty() && row.kept.empty()) {
      EXPECT_EQ(bases.back().origin, "server");
    }
  }
}

TEST(EncodedBuilds, NamesFramesByTheirBuilds) {
  EXPECT_EQ(PatchName(kNew, kOne),
            "kestrunen-" + kNew.substr(0, 16) + "-" + kOne.substr(0, 16) + ".patch.zst");
  EXPECT_EQ(PackedName(kNew), "kestrunen-" + kNew.substr(0, 16) + ".packed.zst");
  const std::string h = std::string(16, 'a');
  const struct Row {
    std::string name;
    bool publishes;
  } rows[] = {
      {PatchName(kNew, kOne), true},
      {PackedName(kNew), true},
      {"kestrunen-" + h + "-0123456789abcdef.patch.zst", true},
      {"kestrunen-" + h + ".patch.zst", false},
      {"kestrunen-" + h + "-" + h + ".packed.zst", false},
      {"kestrunen-" + h + "-" + h.substr(1) + ".patch.zst", false},
      {"kestrunen-" + h + "_" + h + ".patch.zst", false},
      {"kestrunen-" + std::string(16, 'A') + ".packed.zst", false},
      {"kestrunen-" + h + ".packed.zst.versao-partial.sig", false},
      {"xkestrunen-" + h + ".packed.zst", false},
      {"kestrunen.exe", false},
      {"kestrunen.exe.zst", false},
      {"release.manifest", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsEncodedBuildName(row.name), row.publishes);
  }
}

// A frame that costs an installation no less than its next way is left
// out: the updater would take it first.
TEST(EncodedBuilds, ListsOnlyFramesSmallerThanTheNextWay) {
  const auto patch = [](const std::string& base, std::size_t size) {
    EncodedBuild frame;
    frame.name = PatchName(kNew, base);
    frame.base = {base, "kept"};
    frame.frame = std::string(size, 'p');
    return frame;
  };
  const auto packed = [](std::size_t size) {
    EncodedBuild frame;
    frame.name = PackedName(kNew);
    frame.frame = std::string(size, 'k');
    return frame;
  };
  const struct Row {
    const char* name;
    std::vector<EncodedBuild> frames;
    std::vector<std::string> listed;
    std::size_t left_out;
  } rows[] = {
      {"every frame smaller",
       {packed(400), patch(kOne, 50), patch(kTwo, 399)},
       {PatchName(kNew, kOne), PatchName(kNew, kTwo), PackedName(kNew)},
       0},
      {"a patch as large as the packed copy",
       {packed(400), patch(kOne, 50), patch(kTwo, 400)},
       {PatchName(kNew, kOne), PackedName(kNew)},
       1},
      {"a packed copy as large as the build: patches against the build",
       {packed(1000), patch(kOne, 999), patch(kTwo, 1000)},
       {PatchName(kNew, kOne)},
       2},
      {"a packed copy larger than the build", {packed(1200)}, {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> left_out;
    const std::vector<EncodedBuild> listed = FramesWorthListing(row.frames, 1000, left_out);
    std::vector<std::string> names;
    for (const EncodedBuild& frame : listed) names.push_back(frame.name);
    EXPECT_EQ(names, row.listed);
    EXPECT_EQ(left_out.size(), row.left_out);
    for (const std::string& text : left_out) {
      EXPECT_NE(text.find("left out"), std::string::npos) << text;
    }
  }
}

// The frames made decode into the build, and their manifest lines are the
// ones the updater reads, to the byte.
TEST(EncodedBuilds, MakesFramesAndListsThemInTheManifest) {
  const std::string old_build = NoiseBytes(40000, 7);
  std::string new_build = old_build;
  new_build.replace(20000, 100, std::string(100, 'n'));
  const std::string new_sha = Hex(new_build);
  const std::string old_sha = Hex(old_build);
  const EncodedBuild patch = MakePatch(new_sha, {old_sha, "kept build 3"}, old_build, new_build);
  const EncodedBuild packed = MakePacked(new_sha, new_build);
  EXPECT_EQ(patch.name, PatchName(new_sha, old_sha));
  EXPECT_EQ(patch.sha256, Hex(patch.frame));
  EXPECT_LT(patch.Size(), 2000);
  EXPECT_EQ(packed.name, PackedName(new_sha));
  EXPECT_EQ(FrameSizeText(patch, 40000)
                .find("patch from " + old_sha.substr(0, 12) +
                      " (kept build 3): " + std::to_string(patch.Size()) + " bytes ("),
            0u)
      << FrameSizeText(patch, 40000);
  EncodedBuild sized = packed;
  sized.frame = std::string(1234, 'x');
  EXPECT_EQ(FrameSizeText(sized, 30000), "packed copy: 1234 bytes (4.1% of 30000)");

  TempFolder folder;
  for (const EncodedBuild* frame : {&patch, &packed}) {
    folder.Write("frame", frame->frame);
    std::string decoded;
    DecodeZstdFile(folder / "frame", frame->IsPatch() ? old_build : std::string(), 40000,
                   [&](const char* data, std::size_t size) { decoded.append(data, size); });
    EXPECT_EQ(decoded, new_build) << frame->name;
  }

  ReleaseManifest manifest;
  manifest.serial = 7;
  ListFrames({patch, packed}, manifest);
  const std::string text = FormatReleaseManifest(manifest);
  EXPECT_EQ(text, "versao-release 1\nserial 7\npatch " + std::to_string(patch.Size()) + " " +
                      patch.sha256 + " " + old_sha + " cliente/" + patch.name + "\npacked " +
                      std::to_string(packed.Size()) + " " + packed.sha256 + " cliente/" +
                      packed.name + "\n");
  const std::optional<ReleaseManifest> read = ParseReleaseManifest(text);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->patches.size(), 1u);
  EXPECT_EQ(read->patches[0].base_sha256, old_sha);
  ASSERT_EQ(read->packed.size(), 1u);
}

}  // namespace
}  // namespace versao
