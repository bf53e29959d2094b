// The patches and packed copies the maker's tool makes, read back by the
// updater's decoder.
#include "tools/release/zstd_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/zstd_decode.h"
#include "support/noise_bytes.h"
#include "support/temp_folder.h"

namespace versao {
namespace {

using testing::Changed;
using testing::NoiseBytes;
using testing::TempFolder;

// The decoded bytes, or the failure's text in their place.
std::string Decode(const TempFolder& folder, const std::string& frame, const std::string& reference,
                   std::uint64_t max_output) {
  folder.Write("frame.zst", frame);
  std::string decoded;
  try {
    DecodeZstdFile(folder / "frame.zst", reference, max_output,
                   [&](const char* data, std::size_t size) { decoded.append(data, size); });
  } catch (const EDecodeError& failure) {
    return "failed: " + failure.Message();
  }
  return decoded;
}

const std::string kOld = NoiseBytes(64 * 1024, 1);

// Each frame decodes into the build; a patch costs a small part of it, even
// when the new build is smaller than its reference or took its parts from
// far apart in it (the window covers the new build, the whole reference
// stays in reach).
TEST(ZstdEncode, PatchesAndPackedCopiesDecodeIntoTheBuild) {
  const struct Row {
    const char* name;
    std::string reference;
    std::string build;
    std::size_t at_most;  // bytes of the frame
  } rows[] = {
      {"patch, few changes", kOld, Changed(kOld, 4000), 1024},
      {"patch, smaller build from the reference's start", kOld, Changed(kOld.substr(0, 4096), 1000),
       256},
      {"patch, parts swapped", kOld, kOld.substr(40000) + kOld.substr(0, 40000), 256},
      {"patch, empty build", kOld, "", 64},
      {"packed, text", "", std::string(20000, 'a') + "kestrune", 256},
      {"packed, noise", "", kOld, kOld.size() + 64},
      {"packed, empty", "", "", 64},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string frame =
        row.reference.empty() ? MakeZstdPacked(row.build) : MakeZstdPatch(row.reference, row.build);
    EXPECT_LE(frame.size(), row.at_most);
    EXPECT_TRUE(Decode(folder, frame, row.reference, row.build.size()) == row.build);
  }
}

// The frames state their size and carry their checksum: a bound below the
// size fails before any byte, another reference fails instead of giving
// other bytes.
TEST(ZstdEncode, FramesStateTheirSizeAndCarryTheirChecksum) {
  TempFolder folder;
  const std::string build = Changed(kOld, 4000);
  const std::string patch = MakeZstdPatch(kOld, build);
  EXPECT_EQ(Decode(folder, MakeZstdPacked(build), "", build.size() - 1).rfind("failed: ", 0), 0u);
  EXPECT_NE(Decode(folder, MakeZstdPacked(build), "", build.size() - 1).find("holds 65536 bytes"),
            std::string::npos);
  EXPECT_NE(Decode(folder, patch, Changed(kOld, 999), build.size()).find("checksum"),
            std::string::npos);
}

}  // namespace
}  // namespace versao
