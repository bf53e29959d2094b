/*
 * Proves that each smaller download a manifest lists really leads to the new build. Every entry,
 * patch or packed copy, becomes a Frame and passes through two stages: the fetch compares the
 * server's file with the entry, then the decoding compares the result with the build's own entry.
 * The second stage reads the temporary file left by the first, so it runs only after a match.
 * Results go out as check lines, and a failed entry does not stop the ones after it.
 */
#include "tools/server/encoded_build_check.h"

#include <memory>

#include "platform/failures.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/zstd_decode.h"
#include "server/release/installation_names.h"
#include "tools/server/temporary_download.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// Ends the failure lines about a frame that cannot be used as it stands on the server.
const char kPassedOver[] = " (the updater passes it over for the next way)";

// One shape for both kinds of entry, so that patches and packed copies share the same checks.
struct Frame {
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  std::string base_sha256;  // empty for a packed copy
};

// Downloads the frame as the updater does; true when it matches its entry.
bool Fetch(EncodedBuildCheck& check, const Frame& frame, const std::string& name,
           TemporaryDownload& download) {
  CheckLines& lines = check.lines;
  std::int64_t size = -1;
  try {
    size = check.ftp.Size(name);
  } catch (const Exception& failure) {
    lines.Fail("cannot ask the size of " + name + ": " + failure.Message());
    return false;
  }
  // A negative size means that the server gave none, which is kept apart from the query itself
  // failing above.
  if (size < 0) {
    lines.Fail(name + " is listed in the manifest but the server gives no size for it (not " +
               "there?)" + kPassedOver);
    return false;
  }
  // Compared before the transfer, so a file of the wrong length costs no download.
  if (size != frame.size) {
    lines.Fail(name + " has " + std::to_string(size) + " bytes on the server; its manifest " +
               "entry lists " + std::to_string(frame.size) + kPassedOver);
    return false;
  }
  std::string failure;
  if (!download.Fetch(name, frame.size, failure)) {
    lines.Fail("cannot download " + name + ": " + failure + kPassedOver);
    return false;
  }
  // The size asked for earlier was only the server's word; this measures the bytes that arrived.
  if (download.Size() != frame.size || download.Sha256() != frame.sha256) {
    lines.Fail(name + " does not match its manifest entry: " + std::to_string(download.Size()) +
               " bytes with the SHA-256 " + download.Sha256() + ", the manifest lists " +
               std::to_string(frame.size) + " bytes with " + frame.sha256 + kPassedOver);
    return false;
  }
  lines.Ok(name + " downloaded whole (" + std::to_string(frame.size) +
           " bytes) and matches its manifest entry (size and SHA-256)");
  return true;
}

// Decodes the fetched frame and holds the result to the build's entry. True also when a patch's
// base is not at hand, since that says nothing against the patch.
bool Decode(EncodedBuildCheck& check, const Frame& frame, const std::string& name,
            const std::string& frame_path, const ManifestFile& build) {
  CheckLines& lines = check.lines;
  std::string reference;
  std::string against = "on its own";
  if (!frame.base_sha256.empty()) {
    std::string why_not;
    // The callback may be unset, and calling an empty std::function throws; without one, every
    // patch counts as having no base at hand.
    std::optional<std::string> bytes =
        check.reference ? check.reference(frame.base_sha256, why_not) : std::nullopt;
    if (!bytes) {
      lines.Ok(name + " was not decoded: " +
               (why_not.empty() ? "its base " + frame.base_sha256 + " is not at hand" : why_not));
      return true;
    }
    reference = std::move(*bytes);
    against = "with its base " + frame.base_sha256.substr(0, 12);
  }
  Sha256 digest;
  std::int64_t decoded = 0;
  check.display.Begin("decoding " + name);
  try {
    // The output is hashed and counted piece by piece as it comes, so the whole build is never
    // gathered in memory here.
    DecodeZstdFile(frame_path, reference, static_cast<std::uint64_t>(build.size),
                   [&](const char* data, std::size_t size) {
                     digest.Update(data, size);
                     decoded += static_cast<std::int64_t>(size);
                   });
  } catch (const Exception& failure) {
    // The display is ended before a line is written, on this path and on the successful one.
    check.display.End();
    lines.Fail(name + " does not decode " + against + ": " + failure.Message() + kPassedOver);
    return false;
  }
  check.display.End();
  const std::string sha256 = Sha256Hex(digest.Finish());
  if (decoded != build.size || sha256 != build.sha256) {
    lines.Fail(name + " decodes " + against + " into " + std::to_string(decoded) +
               " bytes with the SHA-256 " + sha256 + ", not the manifest's " + build.path + " (" +
               std::to_string(build.size) + " bytes with " + build.sha256 + ")" + kPassedOver);
    return false;
  }
  lines.Ok(name + " decodes " + against + " into the manifest's " + build.path + " (" +
           std::to_string(decoded) + " bytes, size and SHA-256)");
  return true;
}

// Runs both stages for one entry. The temporary download lives until this returns, so its file is
// still there while the decoder reads it.
bool CheckFrame(EncodedBuildCheck& check, const Frame& frame, const ManifestFile& build) {
  const std::string folder = kManifestFolder;
  // The connection is already in the client folder, so the bare name is enough. Without a slash
  // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  const std::string name = frame.path.substr(frame.path.rfind('/') + 1);
  // The search starts behind the folder prefix, so any slash it finds means a deeper subfolder.
  if (!StartsWith(frame.path, folder) || frame.path.find('/', folder.size()) != std::string::npos) {
    check.lines.Warn(Quoted(frame.path) + " is listed as a smaller way to " + build.path +
                     " but is not in the client folder: the updater never takes it");
    return true;
  }
  // Held by pointer so that a failure to create it is caught here on its own, while the object
  // outlives the try block.
  std::unique_ptr<TemporaryDownload> download;
  try {
    download = std::make_unique<TemporaryDownload>(check.ftp, check.display);
  } catch (const std::exception& failure) {
    check.lines.Fail(std::string("no temporary folder for the download: ") + failure.what());
    return false;
  }
  return Fetch(check, frame, name, *download) &&
         Decode(check, frame, name, download->Path(), build);
}

}  // namespace

bool CheckEncodedBuilds(EncodedBuildCheck& check, const ReleaseManifest& manifest) {
  const ManifestFile* build = manifest.Find(kNewBuildPath);
  // Without an entry for the new build there is nothing to compare a decoded frame with, so no
  // entry is checked.
  if (build == nullptr) return true;
  bool passed = true;
  for (const ManifestPatch& patch : manifest.patches) {
    // CheckFrame stands left of the && so that it runs even after a failure; the other way round,
    // the first failure would skip the remaining entries.
    passed = CheckFrame(check, {patch.path, patch.size, patch.sha256, patch.base_sha256}, *build) &&
             passed;
  }
  for (const ManifestPacked& packed : manifest.packed) {
    passed = CheckFrame(check, {packed.path, packed.size, packed.sha256, ""}, *build) && passed;
  }
  return passed;
}

}  // namespace versao
