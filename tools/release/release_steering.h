// The lines of a release that steer its installations (key, server,
// expires, allow-older-build, rollout), as the maker's options and the
// release before it choose them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "server/release/release_manifest.h"
#include "tools/support/tool_options.h"

namespace versao {

struct SteeringChoice {
  std::vector<Bytes> add_keys;          // --add-key, in order
  std::vector<Bytes> drop_keys;         // --drop-key
  std::vector<Bytes> trust_keys;        // --trust-key
  std::vector<ManifestServer> servers;  // --server; none: the previous release's
  std::optional<int> rollout;
  std::optional<int> expires_in_days;
  bool rollback = false;
};

// The rows of the options that choose them, the same for publish and resign.
inline constexpr ToolOption kRecoveryKeyOption = {
    .name = "--recovery-key",
    .kind = OptionKind::kText,
    .value = "KEY",
    .help =
        "the RecoveryKey the installations hold, as base64, with\n"
        "--signing-key (--settings takes the file's RecoveryKey=). A\n"
        "release signed with it is taken whatever keys the last one named.\n"};
inline constexpr ToolOption kAddKeyOption = {
    .name = "--add-key",
    .kind = OptionKind::kRepeatedText,
    .value = "PUB",
    .help =
        "a key installations trust from this release on: the SigningKey=\n"
        "value keygen printed (base64, \"SigningKey=\" or \"RecoveryKey=\" in\n"
        "front allowed), or a file holding that line. The release names the\n"
        "keys installations trust now (the server manifest's key lines, else\n"
        "the SigningKey) and this one.\n"};
inline constexpr ToolOption kDropKeyOption = {
    .name = "--drop-key",
    .kind = OptionKind::kRepeatedText,
    .value = "PUB",
    .help =
        "a key installations stop trusting once they take this release\n"
        "(as --add-key). A release that would name no key is refused.\n"};
inline constexpr ToolOption kTrustKeyOption = {
    .name = "--trust-key",
    .kind = OptionKind::kRepeatedText,
    .value = "PUB",
    .help =
        "a key the live release may be signed with (as --add-key): the key\n"
        "you rotated from. The server's manifest is believed only when it\n"
        "verifies with a key you vouch for: the SigningKey, the RecoveryKey,\n"
        "the keys of the versao.state beside --settings, the key file's own\n"
        "and these; a manifest that names its own signer proves nothing.\n"};
inline constexpr ToolOption kServerOption = {
    .name = "--server",
    .kind = OptionKind::kRepeatedText,
    .value = "HOST[:PORT]",
    .help =
        "a server installations try, in the order given (port 21 when left\n"
        "out; an IPv6 address in brackets before a port). Without it the\n"
        "server manifest's server lines are carried forward.\n"};
inline constexpr ToolOption kRolloutOption = {
    .name = "--rollout",
    .kind = OptionKind::kNumber,
    .value = "P",
    .help =
        "only installations whose bucket (0-99, drawn once) is below P take\n"
        "the release.\n",
    .default_text = "every installation",
    .lowest = 1,
    .highest = 100,
    .unit = "percent"};
inline constexpr ToolOption kExpiresInOption = {
    .name = "--expires-in",
    .kind = OptionKind::kNumber,
    .value = "DAYS",
    .help =
        "installations refuse the release DAYS days from now (UTC); a\n"
        "later release, or resign, must come before.\n",
    .default_text = "it never expires",
    .lowest = 1,
    .highest = 3650,
    .unit = "days"};

// Reads those options (kept in the order given); empty, or the usage error.
std::string ReadSteering(const ToolArguments& given, SteeringChoice& out);

// A key given as its base64 value ("SigningKey=" or "RecoveryKey=" in front
// allowed), or as a file holding such a line (what keygen printed); nothing
// when it is neither, with `why`.
std::optional<Bytes> ReadKeyOption(const std::string& text, std::string& why);

// "HOST" or "HOST:PORT" (port 21 when left out; an IPv6 address in
// brackets when it has a port); nothing, with `why`, for a host no
// installation would take.
std::optional<ManifestServer> ReadServerOption(const std::string& text, std::string& why);

// Sets the steering lines of `manifest` for the release after `previous`
// (the server's manifest, trusted; nothing when there is none or it is not
// trusted), at `now` (seconds since the epoch). With `afresh` (a release
// signed with the RecoveryKey over a manifest nobody vouches for) the keys
// named are the added ones alone. Empty, or why the release is refused:
// every key dropped, or more keys than a manifest may hold.
std::string SteerManifest(const SteeringChoice& choice,
                          const std::optional<ReleaseManifest>& previous, const Bytes& signing_key,
                          std::int64_t now, ReleaseManifest& manifest, bool afresh = false);

// One "steers: LINE" for each steering line of `manifest`, in its order, or
// a single line saying it names none.
std::vector<std::string> SteeringLines(const ReleaseManifest& manifest);

}  // namespace versao
