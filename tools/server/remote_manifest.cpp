/*
 * Reads a release manifest and its separate signature over FTP and sorts the pair into one of the
 * RemoteManifest states. Both files are fetched into memory under a size limit and arrive as
 * optionals: no value means the server lacks the file, while an exception means the question
 * stayed open. The lenient and the strict way of fetching differ in which refusals count as
 * absence. Both end in JudgeManifest, which works on the fetched bytes alone and needs no
 * connection.
 */
#include "tools/server/remote_manifest.h"

#include <algorithm>

#include "server/ftp/ftp_failures.h"
#include "tools/server/manifest_absence.h"

namespace versao {

namespace {

// The file's bytes, or nothing when the server does not have it.
std::optional<std::string> Fetch(TIdFTP& ftp, const std::string& name, std::size_t limit) {
  try {
    return ftp.GetToMemory(name, limit);
  } catch (const EIdFTPServiceNotAvailable&) {
    // Caught ahead of the wider reply handler, so that a service that is gone goes up as a failure
    // and is not weighed as an answer about this file.
    throw;
  } catch (const EIdReplyRFCError& failure) {
    // Integer division groups the replies: 550 / 100 is 5, so every 5xx reply means missing, and
    // 450 is added by hand. A 426 gives 4 and is thrown on.
    if (failure.ReplyCode() / 100 == 5 || failure.ReplyCode() == 450) return std::nullopt;
    throw;
  }
}

// The file's bytes, or nothing when the server plainly does not have it.
std::optional<std::string> FetchStrictly(TIdFTP& ftp, const std::string& name, std::size_t limit,
                                         const std::vector<std::string>* listed) {
  try {
    return ftp.GetToMemory(name, limit);
  } catch (const EIdFTPServiceNotAvailable&) {
    throw;
  } catch (const EIdReplyRFCError& failure) {
    const int code = failure.ReplyCode();
    if (code == 550) {
      if (PlainlyAbsent(failure.Message())) return std::nullopt;
      // When the wording of the 550 settles nothing, the folder listing decides, by exact name. A
      // null listing proves nothing, so the refusal then falls through to the throw.
      if (listed != nullptr && std::find(listed->begin(), listed->end(), name) == listed->end()) {
        return std::nullopt;
      }
    }
    // The second argument marks a refusal worth another try: 426 / 100 is 4 and gives true, 550
    // gives false.
    throw EManifestUnreadable("the server refused " + name + " (" + failure.Message() +
                                  "), which does not say it is not there",
                              code / 100 == 4);
  }
}

// The key of `keys` that verifies `text`, or none.
std::optional<Bytes> VerifyingKey(const std::string& text, const Bytes& signature,
                                  const std::vector<Bytes>& keys) {
  // The first key that verifies wins. With an empty list the loop never runs, and a signed
  // manifest ends as kBadSignature.
  for (const Bytes& key : keys) {
    if (SystemSignatureChecker().VerifyBytes(text, signature, key)) return key;
  }
  return std::nullopt;
}

}  // namespace

RemoteManifest FetchRemoteManifest(TIdFTP& ftp, const Bytes& signing_key,
                                   const std::string& client_folder) {
  return FetchManifestTrusting(ftp, std::vector<Bytes>{signing_key}, client_folder);
}

RemoteManifest FetchManifestTrusting(TIdFTP& ftp, const std::vector<Bytes>& keys,
                                     const std::string& client_folder) {
  const std::optional<std::string> signature =
      Fetch(ftp, client_folder + kManifestSignatureName, kMaxManifestSignatureBytes);
  const std::optional<std::string> text =
      Fetch(ftp, client_folder + kManifestName, kMaxManifestBytes);
  return JudgeManifest(text, signature, keys);
}

RemoteManifest FetchManifestStrictly(TIdFTP& ftp, const std::vector<Bytes>& keys,
                                     const std::vector<std::string>* listed) {
  // The names carry no folder here, so the session must already stand in the client folder, and
  // `listed` must be the listing of that same folder.
  const std::optional<std::string> signature =
      FetchStrictly(ftp, kManifestSignatureName, kMaxManifestSignatureBytes, listed);
  const std::optional<std::string> text =
      FetchStrictly(ftp, kManifestName, kMaxManifestBytes, listed);
  // The client takes a 450 to RETR for an empty result, and no manifest is
  // empty: either way the serial it holds is unknown.
  if (text && text->empty()) {
    throw EManifestUnreadable(
        std::string("the server gave ") + kManifestName + " empty (or answered 450, busy)", true);
  }
  return JudgeManifest(text, signature, keys);
}

RemoteManifest JudgeManifest(const std::optional<std::string>& text,
                             const std::optional<std::string>& signature,
                             const std::vector<Bytes>& keys) {
  RemoteManifest remote;
  // The text is judged before the signature: a signature without a manifest is kMissing, not
  // kBadSignature.
  if (!text) {
    remote.state = RemoteManifest::State::kMissing;
    remote.problem = std::string(kManifestName) + " is not in the client folder";
    return remote;
  }
  remote.text = *text;
  // An empty signature file counts as none; only the wording of the problem tells the two apart.
  if (!signature || signature->empty()) {
    remote.state = RemoteManifest::State::kUnsigned;
    remote.problem = std::string(kManifestSignatureName) +
                     (signature ? " is empty" : " is not in the client folder");
    // Parsed without any trust, so a filled `manifest` is no proof of a good one: callers must
    // look at the state.
    remote.manifest = ParseReleaseManifest(remote.text);
    return remote;
  }
  remote.signature.assign(signature->begin(), signature->end());
  const std::optional<Bytes> verified_with = VerifyingKey(remote.text, remote.signature, keys);
  // Set before the text is parsed, so that a kMalformed result names its key too.
  if (verified_with) remote.verified_with = *verified_with;
  if (!verified_with) {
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

}  // namespace versao
