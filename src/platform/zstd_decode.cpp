#include "platform/zstd_decode.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/read_only_file.h"

namespace versao {

namespace {

struct FreeDecoder {
  void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, FreeDecoder>;

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

[[noreturn]] void Fail(const std::string& pattern, std::initializer_list<std::string> args) {
  throw EDecodeError(FormatText(pattern, args));
}

void Check(std::size_t result, const std::string& path) {
  if (!ZSTD_isError(result)) return;
  if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge) {
    Fail("The zstd frame in %s needs a window above %s bytes",
         {Quoted(path), std::to_string(std::uint64_t{1} << kZstdWindowLogMax)});
  }
  Fail("The zstd frame in %s is damaged: %s", {Quoted(path), ZSTD_getErrorName(result)});
}

// The file, a piece at a time, each read bounded by the buffer.
class FramePieces {
 public:
  explicit FramePieces(const std::string& path)
      : path_(path), file_(path), buffer_(ZSTD_DStreamInSize()) {
    if (!file_.IsOpen()) throw EFOpenError(FormatText("Cannot open file %s", {Quoted(path)}));
  }

  bool AtEnd() const { return offset_ == file_.Size(); }

  // The next piece, empty at the end of the file.
  ZSTD_inBuffer Next() {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), file_.Size() - offset_));
    if (!file_.ReadAt(offset_, buffer_.data(), size)) {
      throw EStreamError(FormatText("Cannot read file %s", {Quoted(path_)}));
    }
    offset_ += size;
    return ZSTD_inBuffer{buffer_.data(), size, 0};
  }

 private:
  std::string path_;
  ReadOnlyFile file_;
  std::vector<char> buffer_;
  std::uint64_t offset_ = 0;
};

// Only the frame a zstd encoder writes: neither a skippable frame (it would
// hide a second frame behind it) nor the formats of zstd before 0.8, which
// Debian's Linux library still decodes and the Windows build leaves out.
void CheckMagic(const ZSTD_inBuffer& first, const std::string& path) {
  const auto* bytes = static_cast<const unsigned char*>(first.src);
  const bool magic =
      first.size >= 4 &&
      (static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24) ==
          ZSTD_MAGICNUMBER;
  if (!magic) Fail("The file %s is not a zstd frame", {Quoted(path)});
}

// A frame that states its size is refused before any work when it is too
// big; this also keeps the window buffer (at most the content size for such
// frames) within the bound. An unreadable header is left to the decoder.
void CheckStatedSize(const ZSTD_inBuffer& first, std::uint64_t max_output,
                     const std::string& path) {
  const unsigned long long stated = ZSTD_getFrameContentSize(first.src, first.size);
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR) return;
  if (stated > max_output) {
    Fail("The zstd frame in %s holds %s bytes, more than the %s allowed",
         {Quoted(path), std::to_string(stated), std::to_string(max_output)});
  }
}

}  // namespace

void DecodeZstdFile(const std::string& frame_path, std::string_view reference,
                    std::uint64_t max_output, const DecodedBytes& output) {
  FramePieces pieces(frame_path);
  ZSTD_inBuffer input = pieces.Next();
  CheckMagic(input, frame_path);
  CheckStatedSize(input, max_output, frame_path);

  const Decoder decoder(ZSTD_createDCtx());
  if (!decoder) throw EDecodeError("Not enough memory to decode zstd");
  Check(ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax), frame_path);
  // refPrefix, not loadDictionary: the reference is used where it is, so the
  // installed build is held once, by the caller.
  if (!reference.empty()) {
    Check(ZSTD_DCtx_refPrefix(decoder.get(), reference.data(), reference.size()), frame_path);
  }

  std::vector<char> decoded(ZSTD_DStreamOutSize());
  std::uint64_t handed = 0;
  for (;;) {
    if (input.pos == input.size && !pieces.AtEnd()) input = pieces.Next();
    ZSTD_outBuffer out{decoded.data(), decoded.size(), 0};
    const std::size_t left = ZSTD_decompressStream(decoder.get(), &out, &input);
    Check(left, frame_path);
    if (out.pos > max_output - handed) {
      if (max_output > handed) {
        output(decoded.data(), static_cast<std::size_t>(max_output - handed));
      }
      Fail("The zstd frame in %s decodes to more than %s bytes",
           {Quoted(frame_path), std::to_string(max_output)});
    }
    if (out.pos > 0) output(decoded.data(), out.pos);
    handed += out.pos;
    if (left == 0) break;  // the frame is complete and all of it handed over
    // Everything read is used and the decoder did not fill the buffer: it
    // waits for input that the file does not have.
    if (input.pos == input.size && pieces.AtEnd() && out.pos < out.size) {
      Fail("The zstd frame in %s is cut short", {Quoted(frame_path)});
    }
  }
  // The frame ends where the file ends: one frame, nothing behind it.
  if (input.pos != input.size || !pieces.AtEnd()) {
    Fail("The file %s goes on after its zstd frame", {Quoted(frame_path)});
  }
}

}  // namespace versao
