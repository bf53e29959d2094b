// The decoder of patches and packed builds, against frames made on the spot
// with zstd's own encoder: what it gives back, what it refuses, and where the
// output bound stops it.
#include "platform/zstd_decode.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <string>

#include "platform/scratch_folder.h"
#include "support/noise_bytes.h"

namespace versao {
namespace {

using testing::Changed;
using testing::NoiseBytes;
using testing::ScratchFolder;

struct FrameOptions {
  bool content_size = true;
  bool checksum = true;
};

std::string Frame(const std::string& content, const std::string& reference = "",
                  FrameOptions options = {}) {
  ZSTD_CCtx* encoder = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(encoder, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(encoder, ZSTD_c_contentSizeFlag, options.content_size);
  ZSTD_CCtx_setParameter(encoder, ZSTD_c_checksumFlag, options.checksum);
  if (!reference.empty()) ZSTD_CCtx_refPrefix(encoder, reference.data(), reference.size());
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(encoder, frame.data(), frame.size(), content.data(), content.size());
  ZSTD_freeCCtx(encoder);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  frame.resize(size);
  return frame;
}

// What a decoding handed over, and the text it failed with ("" when not).
struct Decoded {
  std::string bytes;
  std::string failure;
};

Decoded DecodeBytes(const ScratchFolder& folder, const std::string& frame,
                    const std::string& reference, std::uint64_t max_output) {
  folder.Write("frame.zst", frame);
  Decoded decoded;
  try {
    DecodeZstdFile(folder / "frame.zst", reference, max_output,
                   [&](const char* data, std::size_t size) { decoded.bytes.append(data, size); });
  } catch (const EDecodeError& failure) {
    decoded.failure = failure.Message();
    if (decoded.failure.empty()) decoded.failure = "(no text)";
  }
  return decoded;
}

const std::string kOld = NoiseBytes(6 * 1024, 1);
const std::string kNew = Changed(kOld, 700);
// Over one read and one output piece of the decoder (128 KiB each).
const std::string kLarge = NoiseBytes(200 * 1024, 2);

// Frames of their own and patches come back whole, however many pieces
// they take to read and hand over.
TEST(ZstdDecode, GivesBackTheContent) {
  const struct Row {
    const char* name;
    std::string content;
    std::string reference;
    FrameOptions options;
  } rows[] = {
      {"packed", kNew, "", {}},
      {"patch", kNew, kOld, {}},
      {"patch without size or checksum", kNew, kOld, {false, false}},
      {"packed without size", kNew, "", {false, true}},
      {"larger than a piece", kLarge, "", {}},
      {"patch larger than a piece", Changed(kLarge, 5000), kLarge, {false, true}},
      {"empty", "", "", {}},
      {"empty without size", "", "", {false, true}},
  };
  ScratchFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Decoded decoded = DecodeBytes(folder, Frame(row.content, row.reference, row.options),
                                        row.reference, row.content.size());
    EXPECT_EQ(decoded.failure, "");
    EXPECT_TRUE(decoded.bytes == row.content) << decoded.bytes.size() << " bytes";
  }
}

// The patch really leans on its reference (so the rows below test something).
TEST(ZstdDecode, APatchIsSmallAgainstItsReference) {
  EXPECT_LT(Frame(kNew, kOld).size(), kNew.size() / 10);
  EXPECT_GT(Frame(kNew).size(), kNew.size());
}

// A patch given another reference fails when the frame carries its checksum,
// and otherwise gives bytes that are not the build (the caller's SHA-256
// check catches those); without any reference it reaches before its start.
TEST(ZstdDecode, AWrongReferenceFailsOrGivesOtherBytes) {
  const std::string other = Changed(kOld, 64);
  const struct Row {
    const char* name;
    std::string reference;
    FrameOptions options;
    const char* failure;  // part of the text, or nullptr for other bytes
  } rows[] = {
      {"other reference, checksum", other, {}, "checksum"},
      {"other reference, no checksum", other, {true, false}, nullptr},
      {"no reference", "", {}, "is damaged"},
      {"shorter reference", kOld.substr(0, 1000), {}, "is damaged"},
  };
  ScratchFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Decoded decoded =
        DecodeBytes(folder, Frame(kNew, kOld, row.options), row.reference, kNew.size());
    if (row.failure) {
      EXPECT_NE(decoded.failure.find(row.failure), std::string::npos) << decoded.failure;
    } else {
      EXPECT_EQ(decoded.failure, "");
      EXPECT_EQ(decoded.bytes.size(), kNew.size());
      EXPECT_TRUE(decoded.bytes != kNew);
    }
  }
}

// The bound lets exactly its bytes through. A frame that states a larger
// size is refused before any byte; one that does not is cut at the bound.
TEST(ZstdDecode, TheOutputBoundStopsAtExactlyTheBound) {
  const struct Row {
    const char* name;
    bool content_size;
    std::uint64_t max_output;
    bool fails;
    std::size_t handed;
  } rows[] = {
      {"stated, at the bound", true, kLarge.size(), false, kLarge.size()},
      {"stated, one above", true, kLarge.size() - 1, true, 0},
      {"unstated, at the bound", false, kLarge.size(), false, kLarge.size()},
      {"unstated, above by one", false, kLarge.size() - 1, true, kLarge.size() - 1},
      {"unstated, cut inside a piece", false, 150 * 1024, true, 150 * 1024},
      {"unstated, bound zero", false, 0, true, 0},
  };
  ScratchFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Decoded decoded =
        DecodeBytes(folder, Frame(kLarge, "", {row.content_size, true}), "", row.max_output);
    EXPECT_EQ(!decoded.failure.empty(), row.fails) << decoded.failure;
    if (row.fails) {
      EXPECT_NE(decoded.failure.find(std::to_string(row.max_output)), std::string::npos)
          << decoded.failure;
    }
    EXPECT_EQ(decoded.bytes.size(), row.handed);
    EXPECT_TRUE(kLarge.compare(0, decoded.bytes.size(), decoded.bytes) == 0);
  }
  // An empty frame fits a bound of zero.
  EXPECT_EQ(DecodeBytes(folder, Frame(""), "", 0).failure, "");
}

// A file that is not exactly one whole zstd frame is refused.
TEST(ZstdDecode, RefusesWhatIsNotExactlyOneFrame) {
  const std::string frame = Frame(kNew);
  const std::string large = Frame(kLarge);
  std::string flipped = frame;
  flipped[frame.size() / 2] ^= 0x01;
  // A skippable frame (magic 0x184D2A50, 4 bytes of size, then the bytes)
  // in front of a real one; and the magic of zstd 0.7 before its time.
  const std::string skippable = std::string("\x50\x2A\x4D\x18\x02\0\0\0xx", 10) + frame;
  const std::string legacy = std::string("\x27\xB5\x2F\xFD", 4) + frame.substr(4);
  // Magic, a header without content size asking for a 2^30 window, and one
  // empty last block: decodable in principle, but beyond the window limit.
  const std::string wide_window("\x28\xB5\x2F\xFD\x00\xA0\x01\x00\x00", 9);
  const struct Row {
    const char* name;
    std::string file;
    const char* failure;
  } rows[] = {
      {"empty file", "", "is not a zstd frame"},
      {"three bytes", frame.substr(0, 3), "is not a zstd frame"},
      {"garbage", NoiseBytes(300, 3), "is not a zstd frame"},
      {"skippable frame first", skippable, "is not a zstd frame"},
      {"zstd 0.7 frame", legacy, "is not a zstd frame"},
      {"magic only", frame.substr(0, 4), "is cut short"},
      {"header only", frame.substr(0, 6), "is cut short"},
      {"half", frame.substr(0, frame.size() / 2), "is cut short"},
      {"last byte missing", frame.substr(0, frame.size() - 1), "is cut short"},
      {"cut after the first piece", large.substr(0, 140 * 1024), "is cut short"},
      {"a byte flipped", flipped, "is damaged"},
      {"a byte after it", frame + '\0', "goes on after its zstd frame"},
      {"a second frame after it", frame + Frame("more"), "goes on after its zstd frame"},
      {"a window too wide", wide_window, "needs a window above 536870912 bytes"},
  };
  ScratchFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Decoded decoded = DecodeBytes(folder, row.file, "", kLarge.size());
    EXPECT_NE(decoded.failure.find(row.failure), std::string::npos) << decoded.failure;
    EXPECT_NE(decoded.failure.find("frame.zst\""), std::string::npos) << decoded.failure;
  }
}

// The frame's file must be there; what the output throws is the caller's.
TEST(ZstdDecode, PassesOnFailuresOfTheFileAndTheOutput) {
  ScratchFolder folder;
  EXPECT_THROW(DecodeZstdFile(folder / "absent.zst", "", 10, [](const char*, std::size_t) {}),
               EFOpenError);
  folder.Write("frame.zst", Frame(kNew));
  EXPECT_THROW(DecodeZstdFile(folder / "frame.zst", "", kNew.size(),
                              [](const char*, std::size_t) { throw EStreamError("disk full"); }),
               EStreamError);
}

}  // namespace
}  // namespace versao
