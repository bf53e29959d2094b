// The release manifest a server holds, read as the updater reads it: the
// signature first (at most 1024 bytes), then the manifest (at most 1 MiB),
// the signature checked with the SigningKey before a line is read.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// A manifest's `text` and `signature` as they were read (nothing: the file
// is not there), judged as above.
RemoteManifest JudgeManifest(const std::optional<std::string>& text,
                             const std::optional<std::string>& signature,
                             const std::vector<Bytes>& keys);

}  // namespace versao
