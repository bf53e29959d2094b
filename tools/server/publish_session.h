// One logged-in connection of the maker's account, and where a release goes
// on the server.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "tools/server/ftp_uploader.h"
#include "tools/server/interrupt_waker.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

// The account that may write, and where the release goes.
struct PublishTarget {
  ConnectionProfile connection;
  std::string site_folder;  // RemoteSiteFolder, relative to the login folder or absolute

  std::chrono::milliseconds Timeout() const {
    return std::chrono::milliseconds(connection.timeouts.read_ms);
  }
};

// The remote folder RemoteSiteFolder/web/SUBFOLDER ("site/web/cliente/").
std::string RemoteFolderOf(const PublishTarget& target, const std::string& subfolder);

// The server refused the account or its password: every retry would be
// refused alike, and a script tells it from a network failure.
class ELoginRefused : public Exception {
 public:
  using Exception::Exception;
};

class PublishSession {
 public:
  // With a waker, an interruption cuts this connection's waits short.
  PublishSession(const PublishTarget& target, CheckLines& lines, WaitDisplay& display,
                 InterruptWaker* waker = nullptr);
  ~PublishSession();
  PublishSession(const PublishSession&) = delete;
  PublishSession& operator=(const PublishSession&) = delete;

  // Logs in and takes the login folder; an "ok: logged in" line when
  // `announce`. Fails with Exception ("cannot log in to HOST:PORT as USER: ...").
  void Connect(bool announce = true);
  // Goes back to the login folder, from where the updater names files by
  // their paths.
  void EnterHome();
  // Enters `folder` from the login folder; false when the server will not
  // (a 5xx reply: it is not there). Other failures are thrown.
  bool EnterExisting(const std::string& folder);
  // Enters `folder` from the login folder, making each missing part with
  // MKD ("ok: made the folder ..."). Fails with Exception.
  void EnterMaking(const std::string& folder);
  // The plain file names of the current folder (NLST). A 5xx reply (some
  // servers refuse to list an empty folder) gives none, and `problem` says so.
  std::vector<std::string> ListHere(std::string& problem);

  TIdFTP& Ftp() { return ftp_; }
  FtpUploader& Uploader() { return uploader_; }

 private:
  const PublishTarget& target_;
  CheckLines& lines_;
  WaitDisplay& display_;
  InterruptWaker* waker_;
  TIdFTP ftp_;
  FtpUploader uploader_;
  std::string home_;
  std::string current_;
};

}  // namespace versao
