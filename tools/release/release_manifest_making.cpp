/*
 * Turns a digested release into a signed manifest, and maps manifest paths back to local files.
 * ManifestOfRelease copies the file data, and SignManifest formats that manifest, proves that it
 * reads back, signs it and verifies the result. ReadVersions and DigestRelease must have filled
 * the list first, because the fields are copied without a test. LocalPathOf undoes the path
 * layout, so that a manifest can be compared with a release folder.
 */
#include "tools/release/release_manifest_making.h"

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/signing.h"
#include "platform/text.h"
#include "server/release/installation_names.h"
#include "tools/support/command_support.h"

namespace versao {

ReleaseManifest ManifestOfRelease(const std::vector<ReleaseFile>& files, std::int64_t serial) {
  ReleaseManifest manifest;
  manifest.serial = serial;
  // Entries keep the order of `files`, so the manifest lists them as they are published.
  for (const ReleaseFile& file : files) {
    ManifestFile entry;
    entry.size = file.size;
    entry.sha256 = file.sha256;
    entry.version = file.version;
    entry.path = file.ManifestPath();
    manifest.files.push_back(std::move(entry));
  }
  return manifest;
}

std::vector<std::string> UnversionedExecutables(const std::vector<ReleaseFile>& files) {
  std::vector<std::string> found;
  for (const ReleaseFile& file : files) {
    // "-" stands for no version. A report file may carry it as well, so `is_pe` limits the list to
    // executables.
    if (file.is_pe && file.version == "-") found.push_back(file.local);
  }
  return found;
}

std::string UnversionedProblem(const std::vector<ReleaseFile>& files) {
  const std::vector<std::string> found = UnversionedExecutables(files);
  if (found.empty()) return std::string();
  std::string names;
  for (const std::string& each : found) names += (names.empty() ? "" : ", ") + Quoted(each);
  return names + (found.size() == 1 ? " is a Windows executable" : " are Windows executables") +
         " without a file version: installations cannot refuse an older build in its place "
         "(give it a VERSIONINFO whose FILEVERSION rises with every release, or "
         "--allow-unversioned to publish it all the same)";
}

std::int64_t SerialAfter(std::int64_t highest) {
  // Tested before adding, so the result cannot pass kHighestSerial: one below the limit gives the
  // limit, and the limit itself fails.
  if (highest >= kHighestSerial) {
    throw EInvalidOperation("the serial " + std::to_string(highest) +
                            " is the highest a manifest may have: no later release can rise "
                            "above it");
  }
  // A negative input gives 1, just as 0 does; 7 gives 8.
  return highest < 0 ? 1 : highest + 1;
}

SignedManifest SignManifest(const ReleaseManifest& manifest, const std::string& private_key_pem,
                            const Bytes& signing_key) {
  if (PublicKeyOfPrivateKey(private_key_pem) != signing_key) {
    throw ESigningError("the key does not belong to the SigningKey the manifest is made for");
  }
  SignedManifest signed_manifest;
  signed_manifest.text = FormatReleaseManifest(manifest);
  if (signed_manifest.text.size() > kMaxManifestBytes) {
    throw EInvalidOperation("the manifest has " + std::to_string(signed_manifest.text.size()) +
                            " bytes; the updater takes at most " +
                            std::to_string(kMaxManifestBytes));
  }
  std::string why;
  // Read back before signing, so that a text the parser refuses does not get a signature.
  if (!ParseReleaseManifest(signed_manifest.text, &why)) {
    throw EInvalidOperation("the manifest made for this release does not read back: " + why);
  }
  // The signature covers these exact bytes. The text has to be stored and sent unchanged, since
  // even a converted line end would break it.
  signed_manifest.signature = SignBytes(private_key_pem, signed_manifest.text);
  if (!SystemSignatureChecker().VerifyBytes(signed_manifest.text, signed_manifest.signature,
                                            signing_key)) {
    throw ESigningError("the manifest's new signature does not verify");
  }
  return signed_manifest;
}

std::string LocalPathOf(const std::string& release_folder, const std::string& manifest_path) {
  std::string relative = manifest_path;
  const std::string client = kManifestFolder;
  // Only a leading client folder is dropped: in "release", "cliente/kestrunen.exe" becomes
  // "release/kestrunen.exe", while "report/a.fr3" becomes "release/report/a.fr3".
  if (StartsWith(relative, client)) relative.erase(0, client.size());
  std::string path = release_folder;
  // An empty folder gets no separator, so the result stays a relative path instead of starting at
  // the root.
  if (!path.empty() && path.back() != '/' && path.back() != PathSeparator()[0]) {
    path += PathSeparator();
  }
  // Manifest paths use "/" on every platform; here they take the local separator.
  for (char c : relative) path += c == '/' ? PathSeparator()[0] : c;
  return path;
}

}  // namespace versao
