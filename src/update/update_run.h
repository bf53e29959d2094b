// The update run: the body of the update window's first activation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "update/update_shell.h"

namespace versao {

// What the run works with. Tests hand in fakes for everything but the folder
// and the FTP client, which they point at a temp folder and a scripted server.
struct UpdateEnvironment {
  UpdateShell& shell;
  TIdFTP& ftp;
  FileSystem& files;
  Pauser& pauser;
  Calendar& calendar;
  ProcessStarter& starter;
  SignatureChecker& signatures;
  // The installation folder, ending in its separator.
  std::string folder;
  // Every wait for the server; tests shorten them.
  FtpTimeouts timeouts = {};
};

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

 private:
  std::string Local(const std::string& name) const { return env_.folder + name; }
  bool Present(const std::string& name) { return env_.files.IsFile(Local(name)); }
  void DeleteWithPause(const std::string& name);
  void MoveWithPause(const std::string& from, const std::string& to);

  bool RecoverLoneBackup();
  void RefreshReportsIfUnmarked();
  void Connect();
  void Clear();
  void Download(const std::string& remote, const std::string& local);
  void FetchSignature();
  bool NewExecutableChecks();
  bool NewBuildIsOlder();
  void Install();
  void SwapIn();
  void PutApplicationBack();
  void ShowFailure(const std::string& first_line);

  UpdateEnvironment env_;
  const UpdateSettings& settings_;
  ProgramTexts& texts_;

  std::int32_t ExpectedSize = 0;
  bool SizeMatches = false;
  // The application found at the start has been moved to the backup name.
  bool application_in_backup_ = false;
  bool downloaded_new_ = false;
  Bytes signature_;
};

}  // namespace versao
