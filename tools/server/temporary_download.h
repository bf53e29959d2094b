// A file of the current remote folder downloaded, as the updater downloads
// it, to a temporary file of its own: the copy that doctor and publish check.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/interrupt_cleanup.h"
#include "server/ftp/id_ftp.h"
#include "tools/server/wait_display.h"

namespace versao {

class TemporaryDownload {
 public:
  TemporaryDownload(TIdFTP& ftp, WaitDisplay& display);
  // Removes the copy. An interruption removes it too: on the spot, or, while
  // a CatchInterrupt lives, when the cut-short download leaves through here.
  ~TemporaryDownload();
  TemporaryDownload(const TemporaryDownload&) = delete;
  TemporaryDownload& operator=(const TemporaryDownload&) = delete;

  // Downloads `name`, stopping with a failure at the first byte beyond
  // `limit` (below 0: no limit). False with the failure's text in `failure`.
  bool Fetch(const std::string& name, std::int64_t limit, std::string& failure);

  const std::string& Path() const { return path_; }
  // The bytes that arrived.
  std::int64_t Size() const;
  // The SHA-256 (hex) of the bytes that arrived, taken as they arrived.
  const std::string& Sha256() const { return sha256_; }

 private:
  TIdFTP& ftp_;
  WaitDisplay& display_;
  std::string path_;
  std::string sha256_;
  std::unique_ptr<RemoveOnInterrupt> cleanup_;
};

}  // namespace versao
