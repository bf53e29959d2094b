// The keys installations trust for the release that comes next, seen from
// the maker's side: what the last release named (its key lines, or the
// SigningKey when it named none), and the RecoveryKey beside them, which an
// installation trusts whatever the releases name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "server/release/release_manifest.h"

namespace versao {

// Base64 DER, as a manifest's key lines hold them: `previous`'s key lines
// when it has any, else the SigningKey.
std::vector<std::string> NamedKeysAfter(const std::optional<ReleaseManifest>& previous,
                                        const Bytes& signing_key);

// What verifies the next manifest: NamedKeysAfter, decoded, then the
// RecoveryKey when there is one (empty: none).
std::vector<Bytes> KeysTrustedAfter(const std::optional<ReleaseManifest>& previous,
                                    const Bytes& signing_key, const Bytes& recovery_key);

// The keys a maker vouches for when reading the live manifest: whatever
// installations were given (`signing_key`, `recovery_key`, empty: none),
// the keys an installation's versao.state records (base64), the key being
// published with, and the ones named with --trust-key. A manifest that only
// a key it names itself verifies could be anybody's who could write to the
// server; carrying its keys forward would hand them the installations.
std::vector<Bytes> KeysVouchedFor(const Bytes& signing_key, const Bytes& recovery_key,
                                  const std::vector<std::string>& recorded,
                                  const Bytes& publishing_key, const std::vector<Bytes>& trusted);

// Whether `key` is one of `keys`.
bool IsOneOf(const Bytes& key, const std::vector<Bytes>& keys);

}  // namespace versao
