#include "update/trusted_release.h"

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
  if (!signatures_.VerifyBytes(text, Bytes(signature.begin(), signature.end()), signing_key_)) {
    return;
  }
  std::optional<ReleaseManifest> manifest = ParseReleaseManifest(text);
  // An older release, replayed by anyone on the path, would take the
  // installation back; an equal one is the current release again.
  if (!manifest || manifest->serial < accepted_serial_) return;
  manifest_ = std::move(manifest);
  state_ = State::kAccepted;
}

const ManifestFile* TrustedRelease::Find(const std::string& path) const {
  return Accepted() ? manifest_->Find(path) : nullptr;
}

std::int64_t AcceptedSerial(const std::string& folder) {
  // One that cannot be read counts as 0, a huge one or a folder included.
  return ReadInstallStateFile(folder + kStateFileName).state.serial;
}

bool RecordAcceptedSerial(FileSystem& files, const std::string& folder, std::int64_t serial) {
  return files.WriteAtomically(folder + kStateFileName,
                               FormatInstallState(InstallState{serial, {}, {}, {}}));
}

}  // namespace versao
