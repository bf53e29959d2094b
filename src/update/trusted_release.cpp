#include "update/trusted_release.h"

#include "platform/base64.h"
#include "platform/failures.h"
#include "server/release/install_state_file.h"

namespace versao {

void TrustedRelease::FetchOnce(TIdFTP& ftp, const std::string& client_folder) {
  if (Fetched() || !ftp.Connected()) return;
  state_ = State::kRefused;
  std::string signature;
  std::string text;
  try {
    // From the login folder, so that no name sent ever climbs with "..".
    signature = ftp.GetToMemory(client_folder + kManifestSignatureName, kMaxManifestSignatureBytes);
    text = ftp.GetToMemory(client_folder + kManifestName, kMaxManifestBytes);
  } catch (const Exception&) {
    // Missing, refused, too large or cut off: nothing of it is trusted.
    return;
  }
  // Not a line is read before the maker's signature holds for every byte.
  if (!Verifies(text, signature)) return;
  std::optional<ReleaseManifest> manifest = ParseReleaseManifest(text);
  // An older release, replayed by anyone on the path, would take the
  // installation back; an equal one is the current release again.
  if (!manifest || manifest->serial < accepted_serial_) return;
  // Past its expiry a signed manifest is one that anybody may have kept to
  // replay: refused as an older one.
  if (manifest->expires && now_ > *manifest->expires) return;
  manifest_ = std::move(manifest);
  state_ = State::kAccepted;
}

const ManifestFile* TrustedRelease::Find(const std::string& path) const {
  return Accepted() ? manifest_->Find(path) : nullptr;
}

bool TrustedRelease::Verifies(const std::string& text, const std::string& signature) const {
  const Bytes der(signature.begin(), signature.end());
  for (const Bytes& key : keys_) {
    if (signatures_.VerifyBytes(text, der, key)) return true;
  }
  return false;
}

InstallState RecordedState(const std::string& folder) {
  // One that cannot be read counts as none, a huge one or a folder included.
  return ReadInstallStateFile(folder + kStateFileName).state;
}

std::vector<Bytes> TrustedKeys(const InstallState& recorded, const UpdateSettings& settings) {
  std::vector<Bytes> keys;
  // The recorded keys were checked when their manifest was read, and again
  // when the state was: each decodes.
  for (const std::string& key : recorded.keys) {
    if (std::optional<Bytes> der = Base64Decode(key)) keys.push_back(std::move(*der));
  }
  // A release that drops a leaked key ends its trust here: SigningKey, the
  // key the installation was shipped with, stands only until a release
  // names the keys to trust.
  if (keys.empty()) keys.push_back(settings.SigningKey);
  if (!settings.RecoveryKey.empty()) keys.push_back(settings.RecoveryKey);
  return keys;
}

bool RecordAcceptedRelease(FileSystem& files, const std::string& folder,
                           const InstallState& recorded, const ReleaseManifest& manifest) {
  InstallState state = recorded;
  state.serial = manifest.serial;
  if (!manifest.keys.empty()) state.keys = manifest.keys;
  if (!manifest.servers.empty()) state.servers = manifest.servers;
  return files.WriteAtomically(folder + kStateFileName, FormatInstallState(state));
}

}  // namespace versao
