// The local side of a release: the files of a release folder, in the order
// they are published, each signed with the maker's key.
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
  std::int64_t signature_size = 0;
};

// The files of a release folder: every file of its report/ and schemas/
// folders (but signatures, ".sig"), then kestrune.exe, then kestrunen.exe,
// the file every update starts from, last. Fails with Exception naming what
// is missing or cannot be read.
std::vector<ReleaseFile> ReleaseFiles(const std::string& folder);

// Fails with ESigningError when the PEM private key's signatures do not hold
// with `signing_key`.
void CheckKeyBelongs(const std::string& private_key_pem, const Bytes& signing_key);

// Signs every file with the PEM private key and writes FILE.sig beside it,
// each signature checked first with `signing_key` as the updater checks it.
// Fails with Exception, before any file is written, when the key does not
// belong to `signing_key`; a file changed while read fails too.
void SignRelease(std::vector<ReleaseFile>& files, const std::string& private_key_pem,
                 const Bytes& signing_key);

}  // namespace versao
