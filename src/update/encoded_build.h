// The smaller ways to the new build: a zstd patch against the installed
// build, or a packed copy, listed in the manifest beside the plain file.
// Only the maker's bytes reach the decoder: each frame is downloaded bounded
// by its entry and checked by its SHA-256 before a byte of it is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"
#include "update/entry_download.h"

namespace versao {

// One way to the new build other than the plain download.
struct EncodedWay {
  std::string remote;  // the frame's name in the client folder
  std::int64_t size = 0;
  std::string sha256;
  bool needs_installed = false;  // a patch: decoded against the installed build
};

// The ways worth trying, in order: the patches whose base is the installed
// build (`installed_sha256`, empty when unknown), then the packed copies. Only
// frames in the client folder itself are taken: their bare names are what
// the client asks for there.
std::vector<EncodedWay> EncodedWays(const ReleaseManifest& manifest,
                                    const std::string& installed_sha256);

// Downloads the frame of `way` to `frame_path` (removed again in any case)
// and decodes it into the new file `build_path`, with `reference` when the
// way needs it, keeping at most `build.size` bytes. Returns what was decoded
// when it is exactly the listed build; otherwise nothing, and no file of it
// is left. Never fails: any failure means the next way.
std::optional<Arrival> FetchEncodedBuild(TIdFTP& ftp, FileSystem& files, const EncodedWay& way,
                                         std::string_view reference, const ManifestFile& build,
                                         const std::string& frame_path,
                                         const std::string& build_path);

}  // namespace versao
