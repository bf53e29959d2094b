// The commands that change an FTP server, for publishing a release: on the
// control connection of a TIdFTP logged in with an account that may write.
// The update itself never sends any of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/ftp/ftp_failures.h"
#include "server/ftp/id_ftp.h"

namespace versao {

// A store the server refused or cut off, probably for want of space: 451,
// 452 or 552, or (reply code 0) no reply at all once every byte was sent.
class EServerFull : public EIdReplyRFCError {
 public:
  using EIdReplyRFCError::EIdReplyRFCError;
};

class FtpUploader {
 public:
  // Bytes read from the file and sent per write; uploads go in binary type.
  static constexpr std::size_t kBlockSize = 256 * 1024;

  // `timeout` bounds each wait for the server to take more bytes.
  FtpUploader(TIdFTP& ftp, std::chrono::milliseconds timeout);

  // "PWD": the current remote folder.
  std::string CurrentFolder();
  // Enters `folder`, a path relative to the current folder (or absolute),
  // one part at a time, making each part that cannot be entered with "MKD".
  // The paths of the folders it made ("site/web/") are added to `made`.
  void EnterMaking(const std::string& folder, std::vector<std::string>& made);
  // "STOR remote" with the bytes of the local file; `progress` gets the
  // count sent after each block. A 451, 452 or 552 reply, before or after
  // the bytes, or no reply once every byte went, fails with EServerFull.
  void Store(const std::string& local, const std::string& remote,
             const std::function<void(std::int64_t)>& progress);
  // The same with bytes held in memory (a signature, the manifest).
  void StoreBytes(const std::string& bytes, const std::string& remote);
  // "RNFR from", "RNTO to"; a refusal fails with EIdReplyRFCError.
  void Rename(const std::string& from, const std::string& to);
  // "DELE name".
  void Delete(const std::string& name);
  // "MKD name": fails (EIdReplyRFCError) when the name is taken, on every
  // server, which makes it a lock.
  void MakeFolder(const std::string& name);
  // "RMD name", of an empty folder.
  void RemoveFolder(const std::string& name);

 private:
  TIdFTP& ftp_;
  std::chrono::milliseconds timeout_;
};

}  // namespace versao
