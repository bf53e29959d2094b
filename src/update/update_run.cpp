#include "update/update_run.h"

#include <algorithm>

#include "platform/failures.h"
#include "platform/pe_version.h"
#include "update/report_refresh.h"

namespace versao {

namespace {

const char kApplication[] = "kestrune.exe";
const char kNew[] = "kestrunen.exe";
const char kBackup[] = "1kestrune.exe";
const char kServerCopy[] = "2kestrune.exe";
const char kSignature[] = "kestrunen.exe.sig";

constexpr int kStepPauseMs = 2000;
constexpr int kWaitPauseMs = 1000;
constexpr int kDownloadWaitPauses = 5;
constexpr int kSwapWaitPauses = 10;

const char kCaption[] = "Atualizando versão...";
const char kCheckFailed[] = "- Não foi possível efetuar a atualização do sistema";
const char kSwapFailed[] = "-- Não foi possível efetuar a atualização do sistema";

}  // namespace

UpdateRun::UpdateRun(const UpdateEnvironment& environment, const UpdateSettings& settings,
                     ProgramTexts& texts)
    : env_(environment), settings_(settings), texts_(texts) {}

void UpdateRun::DeleteWithPause(const std::string& name) {
  env_.files.Delete(Local(name));
  env_.pauser.Pause(kStepPauseMs);
}

void UpdateRun::MoveWithPause(const std::string& from, const std::string& to) {
  // Not looked at: the steps after it test for presence instead.
  env_.files.Move(Local(from), Local(to));
  env_.pauser.Pause(kStepPauseMs);
}

void UpdateRun::Execute() {
  ChooseMonthPassword(settings_, env_.calendar.LocalMonth(), texts_);
  env_.shell.SetCaption(kCaption);
  env_.shell.ProcessMessages();
  if (!RecoverLoneBackup()) {
    ShowFailure(kCheckFailed);
    env_.shell.Terminate();
    return;
  }
  RefreshReportsIfUnmarked();
  Connect();
  Clear();
  // Everything the server sends arrives and is checked while the application
  // keeps its name: however long the server takes, and however the run ends
  // meanwhile, the user's shortcut still starts it.
  if (!Present(kServerCopy)) Download(kApplication, kServerCopy);
  if (!Present(kNew)) Download(kNew, kNew);
  if (downloaded_new_) FetchSignature();
  SizeMatches = NewExecutableChecks();
  if (SizeMatches) {
    Install();
  } else {
    ShowFailure(kCheckFailed);
  }
  env_.shell.Terminate();
}

// A run cut off between the backup and the swap left the application only as
// the backup. It goes back before anything else touches the folder; when it
// cannot, nothing is deleted and the run ends, so the backup stays the one
// copy somebody can still recover.
bool UpdateRun::RecoverLoneBackup() {
  if (!Present(kBackup) || Present(kApplication)) return true;
  MoveWithPause(kBackup, kApplication);
  return Present(kApplication);
}

void UpdateRun::RefreshReportsIfUnmarked() {
  const std::string marker = Local("Report") + PathSeparator() + "versao.txt";
  if (!env_.files.IsFolder(Local("Report")) || env_.files.IsFile(marker)) return;
  texts_.RemoteSubfolder = "report/";
  AtualizaReport(env_, settings_, texts_);
  texts_.RemoteSubfolder = "schemas/";
  AtualizaReport(env_, settings_, texts_);
}

void UpdateRun::Connect() {
  ApplyConnectionProfile(env_.ftp,
                         UpdateConnectionProfile(settings_, texts_.FtpPassword, env_.timeouts));
  // Unreachable or refused: nothing is downloaded, and the check fails.
  DropFailures([&] { env_.ftp.Connect(); });
  if (!env_.ftp.Connected()) return;
  // A refused folder leaves the names to be asked for in the login folder.
  DropFailures([&] { env_.ftp.ChangeDir(ClientFolder(settings_)); });
}

void UpdateRun::Clear() {
  for (const char* stale : {kBackup, kServerCopy, kNew}) {
    if (!Present(stale)) continue;
    // The backup may hold the only copy of the application whenever its name
    // is not a file (a folder, a broken link): then it is never deleted.
    if (stale == kBackup && !Present(kApplication)) continue;
    DeleteWithPause(stale);
  }
}

void UpdateRun::Download(const std::string& remote, const std::string& local) {
  TIdFTP& ftp = env_.ftp;
  if (!ftp.Connected()) return;
  env_.shell.ShowProgressBar();
  if (remote == kNew) ExpectedSize = LowSigned32(ftp.Size(remote));
  const std::int64_t size = ftp.Size(remote);
  env_.shell.SetProgressMax(LowSigned32(size));
  env_.shell.SetProgressPosition(0);
  env_.shell.ProcessMessages();
  env_.shell.SetCaption(kCaption);
  env_.shell.ProcessMessages();
  // No download keeps more than the server announced, so a server that
  // streams without end cannot fill the disk; the new build is held to the
  // size its check compares with (a negative one can never pass).
  const std::int64_t limit = remote == kNew ? std::max<std::int64_t>(ExpectedSize, 0) : size;
  try {
    ftp.Get(remote, Local(local), false, false, limit);
    if (remote == kNew) downloaded_new_ = true;
  } catch (const Exception& failure) {
    env_.shell.ShowMessage(failure.Message());
  }
  for (int pauses = 0; !Present(local) && pauses < kDownloadWaitPauses; ++pauses) {
    env_.pauser.Pause(kWaitPauseMs);
  }
}

void UpdateRun::FetchSignature() {
  try {
    const std::string bytes = env_.ftp.GetToMemory(kSignature, kMaxSignatureBytes);
    signature_.assign(bytes.begin(), bytes.end());
  } catch (const Exception&) {
    // No signature, or none that fits: the new executable fails its check.
    signature_.clear();
  }
}

bool UpdateRun::NewExecutableChecks() {
  const std::int64_t size = env_.files.OpenedSize(Local(kNew));
  // Only a file that this run downloaded, of the size the server gave, and
  // signed with the maker's key may become the application.
  if (!downloaded_new_ || size != static_cast<std::int64_t>(ExpectedSize)) return false;
  if (signature_.empty()) return false;
  if (!env_.signatures.Verify(Local(kNew), signature_, settings_.SigningKey)) return false;
  return !NewBuildIsOlder();
}

// A genuine signature covers only the bytes, so any release ever signed could
// be served again; the version resources keep an installation from going back
// to an older one.
bool UpdateRun::NewBuildIsOlder() {
  const std::optional<FileVersion> installed = PeFileVersionOfFile(Local(kApplication));
  if (!installed) return false;
  return IsOlderRelease(PeFileVersionOfFile(Local(kNew)), installed);
}

// Only a new executable that passed every check gets here; from the backup
// move to the swap the application is absent for one pause.
void UpdateRun::Install() {
  if (Present(kApplication)) {
    MoveWithPause(kApplication, kBackup);
    if (Present(kApplication)) {
      // The application keeps its name, so the checked build cannot take it.
      ShowFailure(kCheckFailed);
      return;
    }
    application_in_backup_ = Present(kBackup);
  }
  try {
    SwapIn();
  } catch (...) {
    PutApplicationBack();
    throw;
  }
}

void UpdateRun::SwapIn() {
  env_.files.CopyExecutableMode(Local(kBackup), Local(kNew));
  if (Present(kNew)) MoveWithPause(kNew, kApplication);
  for (int pauses = 0; !Present(kApplication) && pauses < kSwapWaitPauses; ++pauses) {
    env_.pauser.Pause(kWaitPauseMs);
  }
  if (Present(kApplication) && !Present(kNew)) {
    env_.starter.StartHidden(Local(kApplication));
    return;
  }
  PutApplicationBack();
  ShowFailure(kSwapFailed);
}

void UpdateRun::PutApplicationBack() {
  if (!application_in_backup_) return;
  if (Present(kApplication) || !Present(kBackup)) return;
  MoveWithPause(kBackup, kApplication);
}

void UpdateRun::ShowFailure(const std::string& first_line) {
  env_.shell.ShowMessage(first_line +
                         "\rO sistema irá tentar na próxima abertura do programa"
                         "\rCaso não consiga, for entrar em contato com \r" +
                         settings_.SupportContact);
}

}  // namespace versao
