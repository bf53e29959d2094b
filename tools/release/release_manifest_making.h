// The maker's side of the release manifest: the signed description of a
// release that installations trust, made from a digested release folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "server/release/release_manifest.h"
#include "tools/release/release_files.h"

namespace versao {

// The manifest of a digested release: one "file" line per file, in the order
// they are published, the paths from RemoteSiteFolder/web/.
ReleaseManifest ManifestOfRelease(const std::vector<ReleaseFile>& files, std::int64_t serial);

// The release's Windows executables that carry no file version: installations
// cannot refuse an older build in their place.
std::vector<std::string> UnversionedExecutables(const std::vector<ReleaseFile>& files);

// "release/kestrunen.exe is a Windows executable without a file version; ...
// (--allow-unversioned publishes it all the same)", or empty.
std::string UnversionedProblem(const std::vector<ReleaseFile>& files);

// One more than `highest`, the highest serial an installation may have
// accepted; fails with Exception when there is no higher serial.
std::int64_t SerialAfter(std::int64_t highest);

struct SignedManifest {
  std::string text;
  Bytes signature;
};

// The manifest's text and its signature (what `openssl dgst -sha256 -sign`
// writes), checked as the updater checks it before it is kept. Fails with
// ESigningError when the key does not belong to `signing_key`.
SignedManifest SignManifest(const ReleaseManifest& manifest, const std::string& private_key_pem,
                            const Bytes& signing_key);

// Where a manifest path lies in a release folder: cliente/ files at its top,
// report/ and schemas/ files in folders of those names.
std::string LocalPathOf(const std::string& release_folder, const std::string& manifest_path);

}  // namespace versao
