// Decoding the zstd frames an update may download in place of the whole new
// build: a patch made against the installed build (zstd --patch-from) or a
// packed copy of the new build (zstd --long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/failures.h"

namespace versao {

// A frame that does not decode into what was asked for: not a zstd frame,
// damaged, cut short, followed by other bytes, or longer than allowed.
class EDecodeError : public Exception {
 public:
  using Exception::Exception;
};

// The largest window a frame may ask for, as a power of two: 512 MiB. A patch
// needs a window just above the new build's size (so that the whole reference
// stays in reach), which covers builds below 512 MiB; --long asks for 128 MiB.
// The maker's tool never makes a frame that needs more.
constexpr int kZstdWindowLogMax = 29;

// Takes the decoded bytes, in order, a piece at a time.
using DecodedBytes = std::function<void(const char* data, std::size_t size)>;

// Decodes the file at `frame_path`, which must hold exactly one zstd frame,
// read a piece at a time, and hands what it decodes to `output` as it comes.
//
// `reference` is the content the frame was made against: for a patch from
// `zstd --patch-from=REF`, the bytes of REF (the installed build); empty for
// a frame of its own. It is used in place, not copied, and must stay alive
// until this returns. A wrong reference fails when the frame carries its
// checksum (the maker's tool always writes it) and gives wrong bytes when not.
//
// At most `max_output` bytes reach `output`: a frame that says it holds more
// fails before decoding; otherwise the first byte beyond the bound stops the
// decoding, after exactly `max_output` bytes were handed over.
//
// Memory: besides `reference`, the decoder's window, which is at most the
// frame's content size when the frame states it (zstd writes it for every
// file it knows the size of), else at most 2^kZstdWindowLogMax; plus about
// 0.5 MiB of buffers and tables.
//
// Fails with EFOpenError when the file cannot be opened, EStreamError when a
// read fails, and EDecodeError for anything wrong with the frame or the
// bound, each naming the file. Whatever `output` throws passes through.
// After a failure the bytes already handed over are not to be used.
void DecodeZstdFile(const std::string& frame_path, std::string_view reference,
                    std::uint64_t max_output, const DecodedBytes& output);

}  // namespace versao
