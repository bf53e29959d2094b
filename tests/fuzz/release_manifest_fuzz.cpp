// A manifest is read only after its signature held, but the reader is what
// stands between those bytes and every path the updater writes: a manifest
// it takes lists only paths a release may hold, each once, with sizes that
// are not negative and hashes of 64 lower-case hex digits, steering lines
// within their bounds (keys in the one accepted form, plain hosts, ports and
// pins, a rollout from 1 to 100), and it writes back to a text that reads as
// the same manifest.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "server/host_name.h"
#include "server/release/release_manifest.h"

namespace {

bool IsHash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const auto manifest = ParseReleaseManifest(AsText(data, size));
  if (!manifest) return 0;
  FuzzCheck(manifest->serial >= 1, "a manifest has a serial from 1");
  std::set<std::string> paths;
  const auto check_entry = [&](std::int64_t entry_size, const std::string& sha,
                               const std::string& path) {
    FuzzCheck(entry_size >= 0, "a size is not negative");
    FuzzCheck(IsHash(sha), "a hash is 64 lower-case hex digits");
    FuzzCheck(IsManifestPath(path), "a path is one a release may hold");
    FuzzCheck(paths.insert(path).second, "a path is listed once");
  };
  for (const ManifestFile& file : manifest->files) {
    check_entry(file.size, file.sha256, file.path);
    FuzzCheck(IsManifestVersion(file.version), "a version is a.b.c.d or -");
  }
  for (const ManifestPatch& patch : manifest->patches) {
    check_entry(patch.size, patch.sha256, patch.path);
    FuzzCheck(IsHash(patch.base_sha256), "a patch's base is a hash");
  }
  for (const ManifestPacked& packed : manifest->packed) {
    check_entry(packed.size, packed.sha256, packed.path);
  }
  FuzzCheck(manifest->keys.size() <= kMaxManifestKeys, "keys are bounded");
  for (const std::string& key : manifest->keys) {
    FuzzCheck(IsManifestKey(key), "a key is a P-256 key in the accepted form");
  }
  FuzzCheck(manifest->servers.size() <= kMaxManifestServers, "servers are bounded");
  for (const ManifestServer& server : manifest->servers) {
    FuzzCheck(IsPlainHost(server.host), "a server's host is plain");
    FuzzCheck(server.port >= 1 && server.port <= 65535, "a port is from 1 to 65535");
    FuzzCheck(server.pins.size() <= kMaxServerPins, "a server's pins are bounded");
    for (const std::string& pin : server.pins) FuzzCheck(IsHash(pin), "a pin is a hash");
  }
  FuzzCheck(!manifest->expires || *manifest->expires >= 0, "expires is not before 1970");
  FuzzCheck(!manifest->rollout || (*manifest->rollout >= 1 && *manifest->rollout <= 100),
            "a rollout is from 1 to 100");
  const std::string written = FormatReleaseManifest(*manifest);
  const auto again = ParseReleaseManifest(written);
  FuzzCheck(again.has_value() && FormatReleaseManifest(*again) == written,
            "a manifest writes back to a text that reads the same");
  return 0;
}
