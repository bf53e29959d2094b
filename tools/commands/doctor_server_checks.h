// doctor's checks of one update server, as an update meets it: the name,
// the login, the client folder, the release manifest and the files it lists,
// the report refresh's folders. One object per server holds what that
// server's checks found; the installation's own checks are LocalChecks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"
#include "tools/commands/doctor_local_checks.h"
#include "tools/server/remote_manifest.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

class ServerChecks {
 public:
  // `profile` is the server and account, with the command's merged waits,
  // which the status line tells too.
  ServerChecks(LocalChecks& local, ConnectionProfile profile, CheckLines& lines);

  // Every check of this server, one line each, in the order an update
  // meets them; the connection is closed afterwards.
  void Run();

 private:
  bool Resolve();
  bool Connect(const std::string& remote_folder, const std::string& what);
  void FetchManifest();
  std::int64_t CheckPresent(const std::string& name, bool empty_is_fine);
  void CheckRelease();
  void CheckServerCopy();
  void CheckRefresh();
  void NameUnlistedRefreshFiles();
  void CheckRefreshFiles(const std::string& subfolder, const std::vector<std::string>& names);
  std::string Server() const;

  LocalChecks& local_;
  const UpdateSettings& settings_;
  const ConnectionProfile profile_;
  CheckLines& lines_;
  TIdFTP ftp_;
  WaitDisplay display_;
  // What this server's checks found.
  bool logged_in_ = false;
  bool manifest_fetched_ = false;
  RemoteManifest remote_manifest_;
  std::string manifest_fetch_failure_;
  std::optional<ReleaseManifest> manifest_;
};

}  // namespace versao
