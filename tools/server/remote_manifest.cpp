#include "tools/server/remote_manifest.h"

#include "server/ftp/ftp_failures.h"
#include "tools/release/trusted_keys.h"

namespace versao {

namespace {

// The file's bytes, or nothing when the server does not have it.
std::optional<std::string> Fetch(TIdFTP& ftp, const std::string& name, std::size_t limit) {
  try {
    return ftp.GetToMemory(name, limit);
  } catch (const EIdFTPServiceNotAvailable&) {
    throw;
  } catch (const EIdReplyRFCError& failure) {
    if (failure.ReplyCode() / 100 == 5 || failure.ReplyCode() == 450) return std::nullopt;
    throw;
  }
}

// Read as the updater reads it, verified with any of the keys `keys_for`
// gives for the text read without trust (nothing when it is no manifest).
template <typename KeysFor>
RemoteManifest FetchVerified(TIdFTP& ftp, const std::string& client_folder, KeysFor keys_for) {
  RemoteManifest remote;
  const std::optional<std::string> signature =
      Fetch(ftp, client_folder + kManifestSignatureName, kMaxManifestSignatureBytes);
  const std::optional<std::string> text =
      Fetch(ftp, client_folder + kManifestName, kMaxManifestBytes);
  if (!text) {
    remote.state = RemoteManifest::State::kMissing;
    remote.problem = std::string(kManifestName) + " is not in the client folder";
    return remote;
  }
  remote.text = *text;
  if (!signature || signature->empty()) {
    remote.state = RemoteManifest::State::kUnsigned;
    remote.problem = std::string(kManifestSignatureName) +
                     (signature ? " is empty" : " is not in the client folder");
    remote.manifest = ParseReleaseManifest(remote.text);
    return remote;
  }
  remote.signature.assign(signature->begin(), signature->end());
  bool verified = false;
  for (const Bytes& key : keys_for(ParseReleaseManifest(remote.text))) {
    if (SystemSignatureChecker().VerifyBytes(remote.text, remote.signature, key)) {
      remote.verified_with = key;
      verified = true;
      break;
    }
  }
  if (!verified) {
    remote.state = RemoteManifest::State::kBadSignature;
    remote.problem = "the signature in " + std::string(kManifestSignatureName) +
                     " does not hold for " + kManifestName;
    remote.manifest = ParseReleaseManifest(remote.text);
    return remote;
  }
  std::string why;
  remote.manifest = ParseReleaseManifest(remote.text, &why);
  if (!remote.manifest) {
    remote.state = RemoteManifest::State::kMalformed;
    remote.problem =
        std::string(kManifestName) + " is signed but is not a release manifest: " + why;
    return remote;
  }
  remote.state = RemoteManifest::State::kGood;
  return remote;
}

}  // namespace

RemoteManifest FetchRemoteManifest(TIdFTP& ftp, const Bytes& signing_key,
                                   const std::string& client_folder) {
  return FetchVerified(ftp, client_folder, [&signing_key](const std::optional<ReleaseManifest>&) {
    return std::vector<Bytes>{signing_key};
  });
}

RemoteManifest FetchTrustedManifest(TIdFTP& ftp, const Bytes& signing_key,
                                    const Bytes& recovery_key, const std::string& client_folder) {
  return FetchVerified(
      ftp, client_folder,
      [&signing_key, &recovery_key](const std::optional<ReleaseManifest>& unverified) {
        return KeysTrustedAfter(unverified, signing_key, recovery_key);
      });
}

}  // namespace versao
