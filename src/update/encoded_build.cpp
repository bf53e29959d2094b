#include "update/encoded_build.h"

#include "platform/local_file.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/zstd_decode.h"
#include "server/release/installation_names.h"

namespace versao {

namespace {

// The bare name of a frame of the client folder, or nothing for a frame
// elsewhere.
std::optional<std::string> ClientName(const std::string& path) {
  const std::string folder = kManifestFolder;
  if (!StartsWith(path, folder)) return std::nullopt;
  const std::string name = path.substr(folder.size());
  if (name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

Arrival Decode(const std::string& frame_path, std::string_view reference, const ManifestFile& build,
               const std::string& build_path) {
  LocalFile output(build_path, false);
  Sha256 digest;
  Arrival decoded;
  DecodeZstdFile(frame_path, reference, static_cast<std::uint64_t>(build.size),
                 [&](const char* data, std::size_t size) {
                   output.Write(data, size);
                   digest.Update(data, size);
                   decoded.size += static_cast<std::int64_t>(size);
                 });
  decoded.sha256 = digest.Finish();
  return decoded;
}

}  // namespace

std::vector<EncodedWay> EncodedWays(const ReleaseManifest& manifest,
                                    const std::string& installed_sha256) {
  std::vector<EncodedWay> ways;
  if (!installed_sha256.empty()) {
    for (const ManifestPatch& patch : manifest.patches) {
      const std::optional<std::string> name = ClientName(patch.path);
      if (name && patch.base_sha256 == installed_sha256) {
        ways.push_back({*name, patch.size, patch.sha256, true});
      }
    }
  }
  for (const ManifestPacked& packed : manifest.packed) {
    if (const std::optional<std::string> name = ClientName(packed.path)) {
      ways.push_back({*name, packed.size, packed.sha256, false});
    }
  }
  return ways;
}

std::optional<Arrival> FetchEncodedBuild(TIdFTP& ftp, FileSystem& files, const EncodedWay& way,
                                         std::string_view reference, const ManifestFile& build,
                                         const std::string& frame_path,
                                         const std::string& build_path) {
  // A file under the build's name is never this way's to remove.
  if (files.IsFile(build_path)) return std::nullopt;
  std::optional<Arrival> decoded;
  // The frame arrives beside its name and takes it only whole: a run killed
  // meanwhile leaves a part, never a frame that looks whole.
  const std::string part = PartialName(frame_path);
  try {
    for (const std::string& stale : {frame_path, part}) {
      if (files.IsFile(stale)) files.Delete(stale);
    }
    const Arrival frame = DownloadHashed(ftp, way.remote, part, way.size);
    const ManifestFile listed{way.size, way.sha256, "-", way.remote};
    if (Matches(frame, listed) && files.Flush(part) && files.Move(part, frame_path)) {
      decoded = Decode(frame_path, way.needs_installed ? reference : std::string_view(), build,
                       build_path);
    }
  } catch (const Exception&) {
    // Missing, cut off, refused or undecodable: the next way follows.
    decoded.reset();
  }
  files.Delete(part);
  files.Delete(frame_path);
  if (decoded && Matches(*decoded, build)) return decoded;
  if (files.IsFile(build_path)) files.Delete(build_path);
  return std::nullopt;
}

}  // namespace versao
