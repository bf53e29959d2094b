// The check that doctor and publish share: a release file downloaded as the
// updater downloads it, and its signature verified as the updater verifies
// it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/signature.h"
#include "server/ftp/id_ftp.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

struct SignedDownloadCheck {
  TIdFTP& ftp;
  CheckLines& lines;
  WaitDisplay& display;
  Bytes key;               // the SigningKey
  std::string key_origin;  // "the SigningKey of "versao.ini"", for the lines
  // When set, the installed application that a new executable replaces: its
  // file version is compared as the updater compares it.
  std::string installed_application = std::string();
};

// Downloads `name` from the current remote folder to a temporary file, which
// is removed afterwards and on an interruption, and checks what the updater
// checks: the `size` bytes the server gave, then `name`.sig fetched as the
// updater fetches it (1 to kMaxSignatureBytes bytes), a DER ECDSA signature
// that verifies the file with the key, and with `installed_application` set a
// file version not below the installed one's. One line per check; true when
// all passed.
bool CheckSignedDownload(SignedDownloadCheck& check, const std::string& name, std::int64_t size);

// The checks after the download, of the copy at `downloaded`: `name`.sig
// fetched and verified, and the file version when the check names the
// installed application.
bool CheckDownloaded(SignedDownloadCheck& check, const std::string& name,
                     const std::string& downloaded);

// What doctor says of a signature the updater refuses before any check: empty
// or too large. Empty when the size is one the updater takes.
std::string SignatureSizeProblem(const std::string& name, std::int64_t size);

}  // namespace versao
