// What an installation keeps of the releases it accepted: the file
// "versao.state" beside the settings, written by the updater (and by the
// maker's `state` for an installer), never by hand.
//
//   serial 42                         the highest serial accepted (0 up)
//   bucket 17                         0 to 99, drawn once; may be missing
//   key BASE64_DER                    0 or more, the keys trusted next
//   server HOST PORT [sha256:HEX]...  0 or more, the servers to try, in order
//
// Lines end in LF (CR LF is read too), the last one included, in exactly
// that order. The file is ours, so anything else makes it malformed, and a
// malformed state counts as none: an empty line, a kind of another name, a
// serial that is not first, a second serial or bucket, a bucket after a key
// or a server, a key after a server, a CR elsewhere than before LF, a line
// that its manifest kind would refuse, more keys, servers or pins than a
// manifest may hold. "serial N" and LF alone, what earlier updaters wrote,
// is a state without bucket, keys or servers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/release/release_manifest.h"

namespace versao {

inline constexpr const char* kStateFileName = "versao.state";

// Buckets run from 0 to kBuckets - 1; a release's rollout P reaches those
// below P.
inline constexpr int kBuckets = 100;

struct InstallState {
  std::int64_t serial = 0;
  std::optional<int> bucket;
  // Base64 DER public keys, as the manifest's key lines hold them.
  std::vector<std::string> keys;
  std::vector<ManifestServer> servers;

  bool operator==(const InstallState&) const = default;
};

// The state of `text`, or nothing when it is malformed (see above).
std::optional<InstallState> ParseInstallState(std::string_view text);

// The text of `state`, which ParseInstallState reads back as the same.
std::string FormatInstallState(const InstallState& state);

}  // namespace versao
