// The FTP client of the update window (IdFTP1): one control connection over
// IPv4, passive data connections, binary type, blocking calls on the calling
// thread. Failures are the kinds of server/ftp/ftp_failures.h (and
// EFCreateError for a local file that cannot be created), all derived from
// Exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/ftp/ftp_timeouts.h"
#include "server/ftp/id_ftp_list_item.h"

namespace versao {

enum class TWorkMode { wmRead, wmWrite };

class TIdFTP;
class FtpControl;

// Progress of a transfer: AWorkCount is the number of bytes taken from the
// data connection of the current transfer so far.
using TWorkEvent =
    std::function<void(TIdFTP& ASender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;

// Sees every block that a download keeps, in order: a digest computed as
// the bytes arrive needs no second read of the file.
using TDataObserver = std::function<void(const char* data, std::size_t size)>;

class TIdFTP {
 public:
  // Block size of the reads from a data connection, and so the step of the
  // work events.
  static constexpr std::size_t kRecvBufferSize = 32768;
  // The largest name listing kept; a longer one fails with EIdFTPTooMuchData.
  static constexpr std::size_t kMaxListingBytes = 4 * 1024 * 1024;

  TIdFTP();
  // Closes an open control connection without "QUIT" and wipes the password.
  ~TIdFTP();
  TIdFTP(const TIdFTP&) = delete;
  TIdFTP& operator=(const TIdFTP&) = delete;

  // Settings for the next Connect and the transfers after it. Time-outs bound
  // each wait (not a whole operation, not a send); 0 or less waits without
  // limit. Unless set, those of FtpTimeouts.
  void SetHost(const std::string& host);
  void SetPort(int port);  // 21 unless set
  void SetUsername(const std::string& username);
  void SetPassword(const std::string& password);
  void SetTransferTimeout(int milliseconds);      // waits on a data connection
  void SetReadTimeout(int milliseconds);          // waits on the control connection
  void SetTimeouts(const FtpTimeouts& timeouts);  // all of them, the TCP connect's too
  void SetOnWork(TWorkEvent on_work);

  // Opens the control connection and logs in (greeting, USER, PASS, FEAT,
  // TYPE I). On failure the connection is closed ("QUIT" first when the
  // greeting had been accepted) and Connected() is false. While connected it
  // closes the connection without "QUIT" and fails with EIdAlreadyConnected.
  void Connect();
  // Takes in, without waiting, what the server has sent; true while the
  // control connection is open or the server closed it with data still
  // unread. Never fails.
  bool Connected();
  // "CWD ADirName"; accepts 200, 250 and 257.
  void ChangeDir(const std::string& ADirName);
  // "SIZE AFileName": the number of a reply 213, -1 for any other reply or a
  // 213 without a number. Fails only for the exchange itself and a 421.
  std::int64_t Size(const std::string& AFileName);
  // No bound on a download's size.
  static constexpr std::int64_t kNoLimit = -1;

  // Downloads ASourceFile (a name in the current remote folder) into the new
  // local file ADestFile, block by block. Without ACanOverwrite an existing
  // file fails with EIdFTPFileAlreadyExists before anything is sent. The
  // local file is created empty before any command, and keeps what arrived
  // whatever happens. AResume is accepted for the caller's sake; there is no
  // resume ("REST" is never sent). With a limit of 0 or more, the first byte
  // beyond it fails the download with EIdFTPTooMuchData (naming the file and
  // the limit as the size the server announced); the file then holds exactly
  // the first `limit` bytes. `observer`, when given, sees every byte the
  // file keeps.
  void Get(const std::string& ASourceFile, const std::string& ADestFile, bool ACanOverwrite,
           bool AResume, std::int64_t limit = kNoLimit, const TDataObserver& observer = {});
  // Downloads ASourceFile into memory, without work events (a few bytes
  // beside a transfer must not move a progress display). Fails with
  // EIdFTPTooMuchData when the file is larger than max_bytes.
  std::string GetToMemory(const std::string& ASourceFile, std::size_t max_bytes);
  // "QUIT" when connected, at most 100 ms for the first byte of its answer,
  // then closes. Sends nothing and does not fail when not connected.
  void Disconnect();
  // The name listing ("NLST" in ASCII type) of ASpecifier (empty: the current
  // folder); replaces DirectoryListing. A reply 450 gives an empty listing.
  // ADetails asks for the same bare names: no detailed format is parsed.
  void List(const std::string& ASpecifier, bool ADetails);
  const std::vector<TIdFTPListItem>& DirectoryListing() const;

  // The feature names of the last login's FEAT reply, upper-case.
  const std::vector<std::string>& Features() const;

  // The control connection, for the maker's tool: the commands that change
  // a server (uploads, renames) are its own, never the update's.
  FtpControl& Control();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace versao
