// The signed release manifest: the one description of a release that the
// updater trusts. A signature over a file's bytes says nothing about which
// file it is, so every file the updater keeps must match its entry here,
// under its own path. The text is read only after its signature held.
//
//   versao-release 1
//   serial 42
//   file SIZE SHA256 VERSION PATH
//   patch SIZE SHA256 BASE_SHA256 PATH
//   packed SIZE SHA256 PATH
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

struct ReleaseManifest {
  std::int64_t serial = 0;
  std::vector<ManifestFile> files;
  std::vector<ManifestPatch> patches;
  std::vector<ManifestPacked> packed;

  // The entry listed under exactly `path`, or null.
  const ManifestFile* Find(std::string_view path) const;
};

// The manifest of `text`, or nothing when it is not one: a first line other
// than "versao-release 1", no serial or a second one, a malformed line of a
// known kind, or a path listed twice. `why`, when given, says what is wrong
// (English, for the maker's tools).
std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view text,
                                                    std::string* why = nullptr);

// The text of a manifest, in the order of its entries, lines ending in LF.
std::string FormatReleaseManifest(const ReleaseManifest& manifest);

// Whether `path` may stand in a manifest: parts separated by "/", none
// empty, "." or "..", none ending in a dot or a blank, none a Windows device
// name, no \ : * ? " < > | or control character.
bool IsManifestPath(std::string_view path);

// Whether `name` may be a single part of such a path (a listed file name).
bool IsManifestPathPart(std::string_view name);

// Whether `version` is a file version "a.b.c.d" (each 0 to 65535, without
// leading zeros) or "-".
bool IsManifestVersion(std::string_view version);

// The installation's memory of the highest serial it accepted: the file
// "versao.state" beside the settings, "serial N" and LF.
inline constexpr const char* kStateFileName = "versao.state";

// The serial that `text` holds, or nothing when it cannot be read as such.
std::optional<std::int64_t> ParseInstallState(std::string_view text);
std::string FormatInstallState(std::int64_t serial);

}  // namespace versao
