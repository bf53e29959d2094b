// The local side of a release: the files of a release folder, in the order
// they are published, with what the manifest says of each and the signature
// that installations of the previous updater read beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/signature.h"

namespace versao {

struct ReleaseFile {
  std::string local;      // the file's path
  std::string signature;  // its signature's path, beside it
  std::string subfolder;  // the remote folder under RemoteSiteFolder/web/: "cliente/", ...
  std::string name;       // its name there
  std::int64_t size = 0;

  // Filled by ReadVersions.
  std::string version;  // a PE's file version "a.b.c.d", or "-"
  bool is_pe = false;   // a Windows executable (PE image), with a version or not
  // Filled by DigestRelease.
  std::string sha256;  // 64 lower-case hex digits

  // Filled by SignRelease: the signature of the file's bytes, and whether the
  // one in the release folder has to be (re)written.
  Bytes signature_bytes;
  bool signature_changed = false;

  // The path in the manifest: "cliente/kestrunen.exe", "report/a.fr3".
  std::string ManifestPath() const { return subfolder + name; }
};

// The files of a release folder: every file of its report/ and schemas/
// folders (but signatures, ".sig"), then kestrune.exe, then kestrunen.exe,
// the file every update starts from, last. Fails with Exception naming what
// is missing, cannot be read, is empty or too large for the updater's bar
// (kestrune.exe and kestrunen.exe), and every entry a release does not have
// ("Report" for "report", a folder inside report/, a name the manifest
// cannot hold), all at once.
std::vector<ReleaseFile> ReleaseFiles(const std::string& folder);

// The entries a release folder may hold beside the files it publishes: the
// signatures and the manifest that publish, sign and manifest write there.
bool IsWrittenByTheTool(const std::string& top_level_name);

// Reads each file's PE file version from its headers (quick).
void ReadVersions(std::vector<ReleaseFile>& files);

// Reads each file once for its SHA-256. Fails with Exception for a file that
// cannot be read whole.
void DigestRelease(std::vector<ReleaseFile>& files);

// Fails with ESigningError when the PEM private key's signatures do not hold
// with `signing_key`.
void CheckKeyBelongs(const std::string& private_key_pem, const Bytes& signing_key);

// The signature of every digested file, for installations of the previous
// updater, held in memory: an existing FILE.sig that still holds for the
// file with `signing_key` is kept as it is, any other is made anew with the
// PEM private key and checked as the updater checks it. Fails with
// Exception, before anything is written, when the key does not belong to
// `signing_key`.
void SignRelease(std::vector<ReleaseFile>& files, const std::string& private_key_pem,
                 const Bytes& signing_key);

// Writes the FILE.sig files that SignRelease made anew; the number written.
int WriteChangedSignatures(std::vector<ReleaseFile>& files);

}  // namespace versao
