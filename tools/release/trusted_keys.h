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

// Whether `key` is one of `keys`.
bool IsOneOf(const Bytes& key, const std::vector<Bytes>& keys);

}  // namespace versao
