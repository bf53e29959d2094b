// The update run: the body of the update window's first activation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "server/busy_login.h"
#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "update/entry_download.h"
#include "update/folder_moves.h"
#include "update/trusted_release.h"
#include "update/update_environment.h"
#include "update/update_servers.h"
#include "update/update_shell.h"

namespace versao {

// The largest signature file taken from the server; a DER P-256 signature
// has at most 72 bytes.
inline constexpr std::size_t kMaxSignatureBytes = 1024;

class UpdateRun {
 public:
  UpdateRun(const UpdateEnvironment& environment, const UpdateSettings& settings,
            ProgramTexts& texts);

  // The whole run, from the month's password to the termination request. A
  // failure that it does not handle itself leaves it for the error display,
  // with the application it found under its own name.
  void Execute();

  // Its moves call back into it.
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

 private:
  std::string Local(const std::string& name) const { return env_.folder + name; }
  bool Present(const std::string& name) { return env_.files.IsFile(Local(name)); }
  void DeleteWithPause(const std::string& name);
  void MoveWithPause(const std::string& from, const std::string& to);

  bool RecoverLoneBackup();
  void RefreshReportsIfUnmarked();
  void Connect();
  bool ReleaseRefused() const;
  bool AlreadyCurrent();
  // The run's ends after connecting, one of them per run.
  void NoServer();
  void Refuse();
  bool NotYetHere();
  void Postpone();
  int Bucket();
  void StayCurrent();
  void Update();
  // Everything the server sends, then the slot goes back, however it ended.
  template <typename Transfers>
  void TransfersThenLeave(Transfers transfers);
  void LeaveServer();
  void Clear();
  bool SettleServerCopyBeforeBuild();
  void SettleServerCopyFromNewBuild();
  void SettleServerCopyWhenCurrent();
  bool ServerCopyFrom(const char* name);
  bool PutServerCopyInPlace(const std::function<bool(const std::string& part)>& fill);
  void RemoveLeftovers();
  void DownloadServerCopy(const ManifestFile& entry);
  void DownloadNewBuild();
  // The bar's range for a download of `remote`, from the server's size.
  std::int64_t PrepareProgress(const std::string& remote);
  void ResetProgress(std::int32_t max);
  bool TrySmallerWays(const ManifestFile& build);
  const Arrival* Installed();
  bool InstalledMatches(const ManifestFile& entry);
  std::optional<std::string> ReadInstalled();
  void ShowDownloadFailure(const Exception& failure, const std::string& local);
  void ShowDownloadFailures();
  bool NewExecutableChecks();
  bool NewBuildIsOlder();
  void Install();
  void SwapIn();
  void TakeOwedPauses();
  void ShowFailure(const std::string& first_line);

  UpdateEnvironment env_;
  const UpdateSettings& settings_;
  ProgramTexts& texts_;
  // What the releases accepted before left in versao.state.
  InstallState recorded_;
  TrustedRelease release_;
  UpdateServers servers_;

  std::int32_t ExpectedSize = 0;
  bool SizeMatches = false;
  // The moves of the install, each with its undoing.
  FolderMoves moves_;
  // The new build as this run downloaded it whole: its size and digest.
  std::optional<Arrival> new_build_;
  // Pauses of the clearing's deletes, taken once the slot is back.
  int owed_pauses_ = 0;
  // Failed downloads, shown once the server has its slot back: a box that
  // waits for the user must not hold it.
  struct FailedDownload {
    std::string message;
    std::string local;
  };
  std::vector<FailedDownload> failed_downloads_;
  // The installed build's size and digest, once read.
  bool installed_read_ = false;
  std::optional<Arrival> installed_;
};

}  // namespace versao
