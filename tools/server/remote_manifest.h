// The release manifest a server holds, read as the updater reads it: the
// signature first (at most 1024 bytes), then the manifest (at most 1 MiB),
// the signature checked with the SigningKey before a line is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/failures.h"
#include "platform/signature.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"

namespace versao {

struct RemoteManifest {
  enum class State {
    kMissing,       // no release.manifest
    kUnsigned,      // no release.manifest.sig, or an empty one
    kBadSignature,  // a signature that does not hold with the key
    kMalformed,     // signed with the key, but not a manifest
    kGood,
  };
  State state = State::kMissing;
  std::string text;
  Bytes signature;
  // Read for kGood; for kBadSignature too when the text reads as a manifest,
  // without any trust (what serial the previous key's release had).
  std::optional<ReleaseManifest> manifest;
  // The key its signature holds with, for kGood and kMalformed.
  Bytes verified_with;
  // What is wrong, one line, for every state but kGood.
  std::string problem;

  bool Good() const { return state == State::kGood; }
};

// Fetches release.manifest.sig and release.manifest as `client_folder`
// followed by their names (the updater's way: their paths from the login
// folder; empty: the current folder) and checks them with `signing_key`. A
// file the server does not have (a 5xx reply) is missing; any other failure
// of the exchange (a time-out, a closed connection) is thrown.
RemoteManifest FetchRemoteManifest(TIdFTP& ftp, const Bytes& signing_key,
                                   const std::string& client_folder = std::string());

// The same, trusted when any of `keys` verifies it: the keys an installation
// trusts (TrustedKeys, update/trusted_release.h) after a key was rotated.
RemoteManifest FetchManifestTrusting(TIdFTP& ftp, const std::vector<Bytes>& keys,
                                     const std::string& client_folder = std::string());

// A manifest the server may hold but did not give: publish cannot tell which
// serial installations have, so it must not take the file for missing.
class EManifestUnreadable : public Exception {
 public:
  EManifestUnreadable(std::string text, bool transient)
      : Exception(std::move(text)), transient_(transient) {}
  // A 4xx reply: the server may give it a moment later.
  bool Transient() const { return transient_; }

 private:
  bool transient_;
};

// publish's reading, in the current folder: a file is missing only when a
// 550 says so plainly (PlainlyAbsent) or when the folder's listing, `listed`
// (nullptr: the listing failed), lacks it. Any other refusal is thrown as
// EManifestUnreadable; a failure of the exchange as any other Exception.
RemoteManifest FetchManifestStrictly(TIdFTP& ftp, const std::vector<Bytes>& keys,
                                     const std::vector<std::string>* listed);

// A manifest's `text` and `signature` as they were read (nothing: the file
// is not there), judged as above.
RemoteManifest JudgeManifest(const std::optional<std::string>& text,
                             const std::optional<std::string>& signature,
                             const std::vector<Bytes>& keys);

}  // namespace versao
