#include "tools/release/zstd_encode.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "platform/failures.h"
#include "platform/zstd_decode.h"

namespace versao {

namespace {

// -19: the strongest level without --ultra; a patch is made once and
// downloaded by every installation.
constexpr int kLevel = 19;

struct FreeEncoder {
  void operator()(ZSTD_CCtx* encoder) const { ZSTD_freeCCtx(encoder); }
};

void Check(std::size_t result) {
  if (ZSTD_isError(result)) {
    throw Exception(FormatText("zstd cannot encode: %s", {ZSTD_getErrorName(result)}));
  }
}

// The window of `zstd --patch-from`: the next power of two above the new
// file's size. The decoder keeps the reference in reach for as long as the
// output fits in the window.
int PatchWindowLog(std::size_t build_size) {
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  Check(bounds.error);
  const int wanted = static_cast<int>(std::bit_width(build_size));
  return std::clamp(wanted, bounds.lowerBound, std::min(bounds.upperBound, kZstdWindowLogMax));
}

// One frame in one call: the content size goes into the header, which both
// decoders use to size their window buffer to the output.
std::string Encode(std::string_view build, std::string_view reference, int window_log) {
  const std::unique_ptr<ZSTD_CCtx, FreeEncoder> encoder(ZSTD_createCCtx());
  if (!encoder) throw Exception("zstd cannot encode: not enough memory");
  ZSTD_CCtx* cctx = encoder.get();
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel));
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1));
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1));
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1));
  if (window_log != 0) Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log));
  if (!reference.empty()) Check(ZSTD_CCtx_refPrefix(cctx, reference.data(), reference.size()));
  std::string frame(ZSTD_compressBound(build.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(cctx, frame.data(), frame.size(), build.data(), build.size());
  Check(size);
  frame.resize(size);
  return frame;
}

}  // namespace

std::string MakeZstdPatch(std::string_view reference, std::string_view build) {
  return Encode(build, reference, PatchWindowLog(build.size()));
}

std::string MakeZstdPacked(std::string_view build) {
  // --long alone: zstd picks its long window (128 MiB), narrowed to the size.
  return Encode(build, {}, 0);
}

}  // namespace versao
