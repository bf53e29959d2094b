// The smaller downloads that publish puts beside a new build: a patch from a
// build the installations may have, and a packed copy of the new build, each
// one zstd frame that the updater decodes (platform/zstd_decode.h) and so
// does the zstd command-line tool.
#pragma once

#include <string>
#include <string_view>

namespace versao {

// A frame that decodes into `build` with `reference` as its reference: what
// `zstd -19 --long --patch-from=REF NEW` writes, the window just above the
// size of `build` (at most 2^kZstdWindowLogMax) so that the whole reference
// stays in reach, long-distance matching on. It states its content size and
// carries its checksum, so a decoder given another reference fails.
// Fails with Exception when zstd refuses (out of memory).
std::string MakeZstdPatch(std::string_view reference, std::string_view build);

// A frame of `build` alone: what `zstd -19 --long NEW` writes (window up to
// 128 MiB, long-distance matching on), with its content size and checksum.
// Fails with Exception when zstd refuses.
std::string MakeZstdPacked(std::string_view build);

}  // namespace versao
