// The signed release manifest: the one description of a release that the
// updater trusts. A signature over a file's bytes says nothing about which
// file it is, so every file the updater keeps must match its entry here,
// under its own path. The text is read only after its signature held.
//
//   versao-release 1
//   serial 42
//   key BASE64_DER                    0 or more, at most kMaxManifestKeys
//   server HOST PORT [sha256:HEX]...  0 or more, at most kMaxManifestServers
//   expires YYYY-MM-DDTHH:MM:SSZ      at most once
//   allow-older-build                 at most once
//   rollout P                         at most once, 1 to 100
//   file SIZE SHA256 VERSION PATH
//   patch SIZE SHA256 BASE_SHA256 PATH
//   packed SIZE SHA256 PATH
//
// The lines that steer the installation (key to rollout) are what an
// accepted release leaves behind in versao.state (install_state.h), so
// their counts are bounded: a signed manifest must not make an installation
// keep more than its state file can hold. Kinds the reader does not know
// are left for later updaters; the writer writes the kinds in the order
// above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/release/installation_names.h"

namespace versao {

// Where the manifest lies on the server, in kManifestFolder.
inline constexpr const char* kManifestName = "release.manifest";
inline constexpr const char* kManifestSignatureName = "release.manifest.sig";
// The most the updater takes from the server of either.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::size_t kMaxManifestSignatureBytes = 1024;

inline constexpr std::int64_t kHighestSerial = INT64_MAX;

// A file of the release. `sha256` is 64 lower-case hex digits; `version` is
// a PE's file version "a.b.c.d" or "-"; `path` is relative to
// RemoteSiteFolder/web/ ("cliente/kestrunen.exe", "report/a.fr3").
struct ManifestFile {
  std::int64_t size = 0;
  std::string sha256;
  std::string version;
  std::string path;
};

// A zstd frame that decodes into cliente/kestrunen.exe with the build whose
// SHA-256 is `base_sha256` as its reference.
struct ManifestPatch {
  std::int64_t size = 0;
  std::string sha256;
  std::string base_sha256;
  std::string path;
};

// A zstd frame of the whole cliente/kestrunen.exe.
struct ManifestPacked {
  std::int64_t size = 0;
  std::string sha256;
  std::string path;
};

// The most lines of each steering kind a manifest may hold; with hosts of at
// most 253 characters, versao.state stays well under its 64 KiB cap.
inline constexpr std::size_t kMaxManifestKeys = 16;
inline constexpr std::size_t kMaxManifestServers = 64;
inline constexpr std::size_t kMaxServerPins = 8;

// A server that holds the release: a plain host name or address
// (IsPlainHost), a port from 1 to 65535, and the pins of its certificate (64
// lower-case hex digits each; none: plain FTP).
struct ManifestServer {
  std::string host;
  int port = 21;
  std::vector<std::string> pins;

  bool operator==(const ManifestServer&) const = default;
};

struct ReleaseManifest {
  std::int64_t serial = 0;
  // Public keys trusted for the next manifests, base64 of the DER form that
  // SigningKey has, in the manifest's order.
  std::vector<std::string> keys;
  std::vector<ManifestServer> servers;
  // The moment after which the manifest is refused, in seconds since the
  // Unix epoch.
  std::optional<std::int64_t> expires;
  bool allow_older_build = false;
  // Only installations whose bucket is below it take the release (1-100).
  std::optional<int> rollout;
  std::vector<ManifestFile> files;
  std::vector<ManifestPatch> patches;
  std::vector<ManifestPacked> packed;

  // The entry listed under exactly `path`, or null.
  const ManifestFile* Find(std::string_view path) const;
};

// The manifest of `text`, or nothing when it is not one: a first line other
// than "versao-release 1", no serial, a second line of a kind that appears at
// most once, more lines of a kind than its bound, a malformed line of a
// known kind, or a path listed twice. `why`, when given, says what is wrong
// (English, for the maker's tools).
std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view text,
                                                    std::string* why = nullptr);

// The text of a manifest, in the order of its entries, lines ending in LF.
std::string FormatReleaseManifest(const ReleaseManifest& manifest);

// A decimal number as the manifest writes numbers: digits only, no leading
// zero (but "0" itself), at most 2^63-1.
std::optional<std::int64_t> ParseManifestDecimal(std::string_view text);

// Whether `text` may follow "key ": base64 (padded, nothing else) of a P-256
// public key in the one DER form SigningKey takes.
bool IsManifestKey(std::string_view text);

// The server of what follows "server ": HOST PORT and zero or more
// sha256:HEX, apart by one blank; or nothing, with `why` saying what is
// wrong.
std::optional<ManifestServer> ParseManifestServer(std::string_view fields,
                                                  std::string* why = nullptr);

// What follows "server " for `server`, as ParseManifestServer reads it.
std::string FormatManifestServer(const ManifestServer& server);

// Whether `path` may stand in a manifest: parts separated by "/", none
// empty, "." or "..", none ending in a dot or a blank, none a Windows device
// name, no \ : * ? " < > | or control character.
bool IsManifestPath(std::string_view path);

// Whether `name` may be a single part of such a path (a listed file name).
bool IsManifestPathPart(std::string_view name);

// Whether `version` is a file version "a.b.c.d" (each 0 to 65535, without
// leading zeros) or "-".
bool IsManifestVersion(std::string_view version);

}  // namespace versao
