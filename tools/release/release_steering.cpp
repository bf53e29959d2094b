#include "tools/release/release_steering.h"

#include <algorithm>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/host_name.h"
#include "server/release/utc_time.h"
#include "tools/release/signing_key_source.h"
#include "tools/release/trusted_keys.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

std::optional<Bytes> KeyOfLine(std::string_view line) {
  std::string text(TrimSpaceAndControls(line));
  for (const char* prefix : {"SigningKey=", "RecoveryKey="}) {
    if (StartsWith(text, prefix)) text.erase(0, std::string(prefix).size());
  }
  return KeyFromText(text);
}

}  // namespace

std::optional<Bytes> ReadKeyOption(const std::string& text, std::string& why) {
  if (std::optional<Bytes> key = KeyOfLine(text)) return key;
  std::string contents;
  if (PathExists(text) && ReadWholeFile(text, contents)) {
    std::size_t start = 0;
    while (start <= contents.size()) {
      std::size_t end = contents.find('\n', start);
      if (end == std::string::npos) end = contents.size();
      if (std::optional<Bytes> key =
              KeyOfLine(std::string_view(contents).substr(start, end - start))) {
        return key;
      }
      start = end + 1;
    }
    why = Quoted(text) + " holds no SigningKey= or RecoveryKey= line of an ECDSA P-256 key";
    return std::nullopt;
  }
  why = Quoted(text) + " is neither a base64 ECDSA P-256 public key nor a file holding one";
  return std::nullopt;
}

std::string ReadSteering(const ToolArguments& given, SteeringChoice& out) {
  std::string why;
  for (const auto& [name, keys] :
       {std::pair{"--add-key", &out.add_keys}, std::pair{"--drop-key", &out.drop_keys},
        std::pair{"--trust-key", &out.trust_keys}}) {
    for (const std::string& text : given.Texts(name)) {
      const std::optional<Bytes> key = ReadKeyOption(text, why);
      if (!key) return std::string(name) + ": " + why;
      keys->push_back(*key);
    }
  }
  for (const std::string& text : given.Texts("--server")) {
    const std::optional<ManifestServer> server = ReadServerOption(text, why);
    if (!server) return "--server: " + why;
    out.servers.push_back(*server);
  }
  if (const std::optional<std::int64_t> rollout = given.Number("--rollout")) {
    out.rollout = static_cast<int>(*rollout);
  }
  if (const std::optional<std::int64_t> days = given.Number("--expires-in")) {
    out.expires_in_days = static_cast<int>(*days);
  }
  out.rollback = given.Has("--rollback");
  return std::string();
}

std::optional<ManifestServer> ReadServerOption(const std::string& text, std::string& why) {
  ManifestServer server;
  std::string host = text;
  std::string port;
  if (StartsWith(host, "[")) {
    const std::size_t close = host.find(']');
    if (close == std::string::npos || (close + 1 < host.size() && host[close + 1] != ':')) {
      why = Quoted(text) + " is not HOST[:PORT]";
      return std::nullopt;
    }
    if (close + 1 < host.size()) port = host.substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    port = host.substr(host.find(':') + 1);
    host.erase(host.find(':'));
  }
  if (!IsPlainHost(host)) {
    why = Quoted(text) +
          " names no host an installation takes (a DNS name, an IPv4 address, or "
          "an IPv6 address in brackets when a port follows)";
    return std::nullopt;
  }
  server.host = host;
  if (!port.empty() || text.back() == ':') {
    const std::optional<std::int64_t> number = ParseManifestDecimal(port);
    if (!number || *number < 1 || *number > 65535) {
      why = Quoted(text) + " has no port from 1 to 65535 after the colon";
      return std::nullopt;
    }
    server.port = static_cast<int>(*number);
  }
  return server;
}

std::string SteerManifest(const SteeringChoice& choice,
                          const std::optional<ReleaseManifest>& previous, const Bytes& signing_key,
                          std::int64_t now, ReleaseManifest& manifest, bool afresh) {
  manifest.keys.clear();
  const bool keys_named = previous && !previous->keys.empty();
  if (afresh || keys_named || !choice.add_keys.empty() || !choice.drop_keys.empty()) {
    // A release without key lines would leave installations trusting what
    // they recorded, a leaked key among them.
    std::vector<std::string> keys =
        afresh ? std::vector<std::string>() : NamedKeysAfter(previous, signing_key);
    for (const Bytes& added : choice.add_keys) {
      const std::string text = Base64Encode(added);
      if (std::find(keys.begin(), keys.end(), text) == keys.end()) keys.push_back(text);
    }
    for (const Bytes& dropped : choice.drop_keys) {
      std::erase(keys, Base64Encode(dropped));
    }
    if (keys.empty()) {
      return "the release would name no key: installations would trust none and refuse every "
             "later release. Keep a key, or --add-key the one the next release is signed with";
    }
    if (keys.size() > kMaxManifestKeys) {
      return "the release would name " + std::to_string(keys.size()) +
             " keys; installations take at most " + std::to_string(kMaxManifestKeys) +
             ": --drop-key the ones no longer used";
    }
    manifest.keys = std::move(keys);
  }
  manifest.servers = choice.servers;
  if (manifest.servers.empty() && previous) manifest.servers = previous->servers;
  if (manifest.servers.size() > kMaxManifestServers) {
    return "the release would name " + std::to_string(manifest.servers.size()) +
           " servers; installations take at most " + std::to_string(kMaxManifestServers);
  }
  manifest.rollout = choice.rollout;
  manifest.expires.reset();
  if (choice.expires_in_days) manifest.expires = now + *choice.expires_in_days * kSecondsPerDay;
  manifest.allow_older_build = choice.rollback;
  return std::string();
}

std::vector<std::string> SteeringLines(const ReleaseManifest& manifest) {
  std::vector<std::string> lines;
  for (const std::string& key : manifest.keys) lines.push_back("steers: key " + key);
  for (const ManifestServer& server : manifest.servers) {
    lines.push_back("steers: server " + FormatManifestServer(server));
  }
  if (manifest.expires) lines.push_back("steers: expires " + FormatUtcTime(*manifest.expires));
  if (manifest.allow_older_build) lines.push_back("steers: allow-older-build");
  if (manifest.rollout) lines.push_back("steers: rollout " + std::to_string(*manifest.rollout));
  if (lines.empty()) {
    lines.push_back(
        "steers: nothing; installations keep the keys and servers they recorded, every one "
        "takes it, and it never expires");
  }
  return lines;
}

}  // namespace versao
