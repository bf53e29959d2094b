// A signed release laid out on the scripted FTP server as publish leaves it:
// each file under RemoteSiteFolder/web/, its FILE.sig, and the manifest and
// its signature in the client folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pe_version.h"
#include "platform/sha256.h"
#include "platform/signing.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "tool/fixture_keys.h"

namespace versao::testing {

struct ServerRelease {
  std::string site = "exemplo.com";
  std::int64_t serial = 1;
  // Manifest path ("cliente/kestrunen.exe", "report/a.rpt") and contents.
  std::vector<std::pair<std::string, std::string>> files;
  std::string private_key_pem = kPkcs8KeyPem;
  // FILE.sig as served instead of the key's signature; nothing: none served.
  std::map<std::string, std::optional<std::string>> legacy_signatures;
  // Patches (with the SHA-256 of their base) and packed copies (without),
  // listed after the files and served without a FILE.sig.
  struct Frame {
    std::string path;  // "cliente/x.patch.zst"
    std::string bytes;
    std::string base_sha256;
  };
  std::vector<Frame> frames;
  // The lines that steer installations.
  std::vector<std::string> keys;
  std::vector<ManifestServer> servers;

  ReleaseManifest Manifest() const {
    ReleaseManifest manifest;
    manifest.serial = serial;
    manifest.keys = keys;
    manifest.servers = servers;
    for (const auto& [path, contents] : files) {
      const std::optional<FileVersion> version = PeFileVersion(contents);
      manifest.files.push_back({static_cast<std::int64_t>(contents.size()),
                                Sha256Hex(Sha256Of(contents)), version ? version->ToString() : "-",
                                path});
    }
    for (const Frame& frame : frames) {
      const std::int64_t size = static_cast<std::int64_t>(frame.bytes.size());
      const std::string sha256 = Sha256Hex(Sha256Of(frame.bytes));
      if (frame.base_sha256.empty()) {
        manifest.packed.push_back({size, sha256, frame.path});
      } else {
        manifest.patches.push_back({size, sha256, frame.base_sha256, frame.path});
      }
    }
    return manifest;
  }

  // The remote path of a manifest path: "exemplo.com/web/cliente/x".
  std::string Remote(const std::string& path) const { return site + "/web/" + path; }

  static std::string Signature(const std::string& private_key_pem, const std::string& bytes) {
    const Bytes der = SignBytes(private_key_pem, bytes);
    return std::string(der.begin(), der.end());
  }

  // Every file with its FILE.sig, the frames, then the manifest with its
  // signature.
  void ServeFrom(FtpScriptServer& server) const {
    for (const auto& [path, contents] : files) {
      server.AddFile(Remote(path), contents);
      const auto legacy = legacy_signatures.find(path);
      if (legacy == legacy_signatures.end()) {
        server.AddFile(Remote(path) + ".sig", Signature(private_key_pem, contents));
      } else if (legacy->second) {
        server.AddFile(Remote(path) + ".sig", *legacy->second);
      }
    }
    for (const Frame& frame : frames) server.AddFile(Remote(frame.path), frame.bytes);
    const std::string text = FormatReleaseManifest(Manifest());
    server.AddFile(Remote(std::string("cliente/") + kManifestName), text);
    server.AddFile(Remote(std::string("cliente/") + kManifestSignatureName),
                   Signature(private_key_pem, text));
  }
};

}  // namespace versao::testing
