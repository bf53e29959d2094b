#include "update/update_run.h"

#include <algorithm>
#include <random>

#include "platform/failures.h"
#include "platform/pe_version.h"
#include "platform/read_only_file.h"
#include "platform/sha256.h"
#include "server/release/installation_names.h"
#include "update/encoded_build.h"
#include "update/report_refresh.h"

namespace versao {

namespace {

constexpr const auto& kApplication = kApplicationName;
constexpr const auto& kNew = kNewBuildName;
constexpr const auto& kBackup = kBackupName;
constexpr const auto& kServerCopy = kServerCopyName;
// A patch or packed copy of the new build while it arrives.
constexpr const auto& kFrame = kNewBuildFrameName;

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
    : env_(environment),
      settings_(settings),
      texts_(texts),
      recorded_(RecordedState(env_.folder)),
      release_(env_.signatures, TrustedKeys(recorded_, settings_), recorded_.serial,
               env_.calendar.UtcSeconds()),
      servers_(env_, settings_, recorded_.servers, [this] { return Bucket(); }),
      moves_([this](const std::string& from, const std::string& to) { MoveWithPause(from, to); },
             [this](const std::string& name) { return Present(name); }) {}

void UpdateRun::DeleteWithPause(const std::string& name) {
  env_.files.Delete(Local(name));
  env_.pauser.Pause(kStepPauseMs);
}

void UpdateRun::MoveWithPause(const std::string& from, const std::string& to) {
  // Not looked at: the steps after it test for presence instead. Every move
  // of the run puts an executable under a name, so each reaches the disk
  // before the next step.
  env_.files.Move(Local(from), Local(to));
  env_.files.FlushFolder(env_.folder);
  env_.pauser.Pause(kStepPauseMs);
}

void UpdateRun::Execute() {
  ChooseMonthPassword(settings_, env_.calendar.LocalMonth(), texts_);
  env_.shell.SetCaption(kCaption);
  env_.shell.ProcessMessages();
  if (!RecoverLoneBackup()) {
    ShowFailure(kCheckFailed);
  } else {
    RefreshReportsIfUnmarked();
    TransfersThenLeave([&] { Connect(); });
    if (!release_.Fetched()) {
      NoServer();
    } else if (ReleaseRefused()) {
      Refuse();
    } else if (NotYetHere()) {
      Postpone();
    } else if (AlreadyCurrent()) {
      StayCurrent();
    } else {
      Update();
    }
  }
  env_.shell.Terminate();
}

// No server answered, neither for the refresh nor for the run: nothing is
// downloaded, the stale copies go as on every run, and the check's open of
// the build that never came names it to the user.
void UpdateRun::NoServer() {
  Clear();
  TakeOwedPauses();
  env_.files.OpenedSize(Local(kNew));
  ShowFailure(kCheckFailed);
}

// A server that answered but holds no release this installation can trust:
// nothing more is asked of it, and nothing is touched but what a killed run
// left behind.
void UpdateRun::Refuse() {
  LeaveServer();
  RemoveLeftovers();
  ShowFailure(kCheckFailed);
}

// A release rolled out to the buckets below its rollout is not yet for the
// installations at or above it.
bool UpdateRun::NotYetHere() {
  const std::optional<int>& rollout = release_.Manifest().rollout;
  return rollout && *rollout <= Bucket();
}

// Not yet for this installation: the server is left as found, nothing is
// downloaded, moved or recorded, and the application starts as it would
// with no release out.
void UpdateRun::Postpone() {
  LeaveServer();
  RemoveLeftovers();
  env_.starter.StartHidden(Local(kApplication));
}

// Drawn once in the installation's life and kept at once, so that the
// installation stays in its bucket whatever this run does next.
int UpdateRun::Bucket() {
  if (!recorded_.bucket) {
    const int drawn =
        env_.draw_bucket ? env_.draw_bucket() : static_cast<int>(std::random_device{}() % kBuckets);
    recorded_.bucket = std::clamp(drawn, 0, kBuckets - 1);
    env_.files.WriteAtomically(Local(kStateFileName), FormatInstallState(recorded_));
  }
  return *recorded_.bucket;
}

void UpdateRun::Update() {
  Clear();
  // Everything the server sends arrives and is checked while the application
  // keeps its name: however long the server takes, and however the run ends
  // meanwhile, the user's shortcut still starts it.
  TransfersThenLeave([&] {
    const bool copy_waits_for_build = !SettleServerCopyBeforeBuild();
    if (!Present(kNew)) DownloadNewBuild();
    if (copy_waits_for_build) SettleServerCopyFromNewBuild();
  });
  LeaveServer();
  TakeOwedPauses();
  ShowDownloadFailures();
  SizeMatches = NewExecutableChecks();
  if (SizeMatches) {
    Install();
  } else {
    ShowFailure(kCheckFailed);
  }
}

// A failure that leaves the run gives the slot back on its way out, and the
// boxes of the downloads that failed before it are still shown.
template <typename Transfers>
void UpdateRun::TransfersThenLeave(Transfers transfers) {
  try {
    transfers();
  } catch (...) {
    LeaveServer();
    ShowDownloadFailures();
    throw;
  }
}

// A slot held through the pauses, the moves and the start is one that
// another installation waits for on release day.
void UpdateRun::LeaveServer() {
  DropFailures([&] { env_.ftp.Disconnect(); });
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
  AtualizaReport(env_, settings_, texts_, release_, servers_);
  texts_.RemoteSubfolder = "schemas/";
  AtualizaReport(env_, settings_, texts_, release_, servers_);
}

void UpdateRun::Connect() {
  if (!servers_.Connect(texts_.FtpPassword, release_).Connected()) return;
  // A refused folder leaves the names to be asked for in the login folder.
  DropFailures([&] { env_.ftp.ChangeDir(ClientFolder(settings_)); });
}

// Refused: a manifest that is missing, unsigned, malformed or older, or one
// that lists no new build, on a server that was reached. A server never
// reached keeps its own way out: nothing downloaded, the check's open fails.
bool UpdateRun::ReleaseRefused() const {
  if (release_.Refused()) return true;
  return release_.Accepted() && release_.Find(std::string(kManifestFolder) + kNew) == nullptr;
}

// The installed build is the release's own: nothing new to fetch, nothing
// to move, and the backup stays the build before it, a real way back. A
// damaged or foreign application does not match and takes the whole update.
bool UpdateRun::AlreadyCurrent() {
  const ManifestFile* entry = release_.Find(std::string(kManifestFolder) + kNew);
  return entry != nullptr && InstalledMatches(*entry);
}

void UpdateRun::StayCurrent() {
  TransfersThenLeave([&] { SettleServerCopyWhenCurrent(); });
  LeaveServer();
  ShowDownloadFailures();
  // A download refused before is no part of this release.
  if (Present(kNew)) env_.files.Delete(Local(kNew));
  RemoveLeftovers();
  RecordAcceptedRelease(env_.files, env_.folder, recorded_, release_.Manifest());
  env_.starter.StartHidden(Local(kApplication));
}

// The backup is not stale: beside an application that a power cut may have
// left damaged, it is the one that still works. It goes only when a checked
// build is about to take its place (Install).
void UpdateRun::Clear() {
  for (const char* stale : {kServerCopy, kNew}) {
    if (!Present(stale)) continue;
    env_.files.Delete(Local(stale));
    // The names must be free before the downloads; the pause each delete
    // owes is taken once the server has its slot back.
    ++owed_pauses_;
  }
  RemoveLeftovers();
}

// The run's own temporaries, left by a run that was cut off: never a file
// anybody may fall back on, whatever this run's release turns out to be.
void UpdateRun::RemoveLeftovers() {
  for (const std::string& stale :
       {std::string(kFrame), PartialName(kFrame), PartialName(kServerCopy)}) {
    if (Present(stale)) env_.files.Delete(Local(stale));
  }
}

// The server's "kestrune.exe" is kept as "2kestrune.exe" only when the
// release lists it, and costs no download when its bytes are already here:
// the installed application's, or the new build's once it has arrived with
// the very bytes the release lists (makers publish the current build under
// both names). Says false when the copy waits for the new build.
bool UpdateRun::SettleServerCopyBeforeBuild() {
  const ManifestFile* entry = release_.Find(std::string(kManifestFolder) + kApplication);
  if (entry == nullptr || Present(kServerCopy)) return true;
  if (InstalledMatches(*entry) && ServerCopyFrom(kApplication)) return true;
  const ManifestFile* new_entry = release_.Find(std::string(kManifestFolder) + kNew);
  const bool same_bytes =
      new_entry != nullptr && new_entry->size == entry->size && new_entry->sha256 == entry->sha256;
  if (same_bytes && !Present(kNew)) return false;
  DownloadServerCopy(*entry);
  return true;
}

// Still connected: a new build that did not arrive as listed, or a copy that
// cannot be made (a scanner holding the file), leaves the download.
void UpdateRun::SettleServerCopyFromNewBuild() {
  const ManifestFile* entry = release_.Find(std::string(kManifestFolder) + kApplication);
  if (entry == nullptr || Present(kServerCopy)) return;
  if (new_build_ && Matches(*new_build_, *entry) && ServerCopyFrom(kNew)) return;
  DownloadServerCopy(*entry);
}

// Only a copy that is not the listed one is replaced, and without the
// clearing's pauses: nothing else of the folder changes.
void UpdateRun::SettleServerCopyWhenCurrent() {
  const ManifestFile* entry = release_.Find(std::string(kManifestFolder) + kApplication);
  if (Present(kServerCopy)) {
    if (entry != nullptr && FileMatches(Local(kServerCopy), *entry)) return;
    env_.files.Delete(Local(kServerCopy));
  }
  if (entry == nullptr || Present(kServerCopy)) return;
  if (InstalledMatches(*entry) && ServerCopyFrom(kApplication)) return;
  DownloadServerCopy(*entry);
}

bool UpdateRun::ServerCopyFrom(const char* name) {
  return PutServerCopyInPlace(
      [&](const std::string& part) { return env_.files.Copy(Local(name), part); });
}

// Support falls back on the server copy: it arrives beside its name and
// takes it only whole, as listed and on the disk, so that neither a kill nor
// a power cut leaves a part of it under its name.
bool UpdateRun::PutServerCopyInPlace(const std::function<bool(const std::string&)>& fill) {
  const std::string part = PartialName(Local(kServerCopy));
  if (env_.files.IsFile(part)) env_.files.Delete(part);
  bool in_place = false;
  try {
    in_place = fill(part) && env_.files.Flush(part) && env_.files.Move(part, Local(kServerCopy));
  } catch (...) {
    env_.files.Delete(part);
    throw;
  }
  if (in_place) {
    env_.files.FlushFolder(env_.folder);
  } else {
    env_.files.Delete(part);
  }
  return in_place;
}

void UpdateRun::DownloadServerCopy(const ManifestFile& entry) {
  if (!env_.ftp.Connected()) return;
  env_.shell.ShowProgressBar();
  PrepareProgress(kApplication);
  try {
    // Only the maker's bytes may be the copy support falls back on.
    PutServerCopyInPlace([&](const std::string& part) {
      return Matches(DownloadHashed(env_.ftp, kApplication, part, entry.size), entry);
    });
  } catch (const Exception& failure) {
    ShowDownloadFailure(failure, kServerCopy);
  }
}

void UpdateRun::DownloadNewBuild() {
  if (!env_.ftp.Connected()) return;
  const ManifestFile* entry = release_.Find(std::string(kManifestFolder) + kNew);
  env_.shell.ShowProgressBar();
  ExpectedSize = LowSigned32(env_.ftp.Size(kNew));
  if (entry != nullptr && TrySmallerWays(*entry)) return;
  PrepareProgress(kNew);
  // No download keeps more than the release lists or the server announced
  // (the two must agree), so a server that streams without end cannot fill
  // the disk; a negative size can never pass.
  std::int64_t limit = std::max<std::int64_t>(ExpectedSize, 0);
  if (entry != nullptr) limit = std::min(limit, entry->size);
  try {
    new_build_ = DownloadHashed(env_.ftp, kNew, Local(kNew), limit);
  } catch (const Exception& failure) {
    ShowDownloadFailure(failure, kNew);
  }
}

std::int64_t UpdateRun::PrepareProgress(const std::string& remote) {
  const std::int64_t size = env_.ftp.Size(remote);
  ResetProgress(LowSigned32(size));
  return size;
}

void UpdateRun::ResetProgress(std::int32_t max) {
  env_.shell.SetProgressMax(max);
  env_.shell.SetProgressPosition(0);
  env_.shell.ProcessMessages();
  env_.shell.SetCaption(kCaption);
  env_.shell.ProcessMessages();
}

// A patch against the installed build, else a packed copy: each moves a
// fraction of the plain download's bytes, and any failure on one way leads
// to the next; the plain download always remains.
bool UpdateRun::TrySmallerWays(const ManifestFile& build) {
  const Arrival* installed = Installed();
  const std::vector<EncodedWay> ways =
      EncodedWays(release_.Manifest(), installed ? Sha256Hex(installed->sha256) : std::string());
  std::optional<std::string> reference;
  for (const EncodedWay& way : ways) {
    if (!env_.ftp.Connected()) return false;
    // A frame the server does not have is passed over without a download;
    // the bar follows the frame's own bytes.
    if (way.size > INT32_MAX || env_.ftp.Size(way.remote) < 0) continue;
    ResetProgress(static_cast<std::int32_t>(way.size));
    if (way.needs_installed && !reference) {
      reference = ReadInstalled();
      if (!reference) continue;
    }
    new_build_ = FetchEncodedBuild(env_.ftp, env_.files, way, reference ? *reference : "", build,
                                   Local(kFrame), Local(kNew));
    if (new_build_) return true;
  }
  return false;
}

// The installed build's size and digest, read once; null when there is none.
const Arrival* UpdateRun::Installed() {
  if (!installed_read_) {
    installed_read_ = true;
    ReadOnlyFile file(Local(kApplication));
    if (file.IsOpen() && env_.files.IsFile(Local(kApplication))) {
      if (std::optional<Bytes> digest = Sha256OfFile(file)) {
        installed_ = Arrival{static_cast<std::int64_t>(file.Size()), std::move(*digest)};
      }
    }
  }
  return installed_ ? &*installed_ : nullptr;
}

bool UpdateRun::InstalledMatches(const ManifestFile& entry) {
  const Arrival* installed = Installed();
  return installed != nullptr && Matches(*installed, entry);
}

// The installed build whole, as a patch's reference.
std::optional<std::string> UpdateRun::ReadInstalled() {
  ReadOnlyFile file(Local(kApplication));
  if (!file.IsOpen()) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  if (!file.ReadAt(0, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

// The download's own text in a box, once the server has its slot back; the
// run goes on, and waits a moment for a file that has not come up.
void UpdateRun::ShowDownloadFailure(const Exception& failure, const std::string& local) {
  failed_downloads_.push_back({WithoutPartialSuffix(failure.Message()), local});
}

void UpdateRun::ShowDownloadFailures() {
  for (const FailedDownload& failed : failed_downloads_) {
    env_.shell.ShowMessage(failed.message);
    for (int pauses = 0; !Present(failed.local) && pauses < kDownloadWaitPauses; ++pauses) {
      env_.pauser.Pause(kWaitPauseMs);
    }
  }
  failed_downloads_.clear();
}

bool UpdateRun::NewExecutableChecks() {
  const std::int64_t size = env_.files.OpenedSize(Local(kNew));
  // Only a file that this run downloaded whole, of the size the server gave,
  // with the very bytes the signed release lists under its name, may become
  // the application.
  const ManifestFile* entry = release_.Find(std::string(kManifestFolder) + kNew);
  if (!new_build_ || entry == nullptr) return false;
  if (size != static_cast<std::int64_t>(ExpectedSize) || size != new_build_->size) return false;
  if (!Matches(*new_build_, *entry)) return false;
  return !NewBuildIsOlder();
}

// A release signed long ago is still signed: the serial keeps an old manifest
// out, and the version resources keep an installation from going back to an
// older build that a newer release may still list. A version that another
// program keeps from being read may be the older one: that fails the check,
// where skipping it would let any build through behind a scanner.
bool UpdateRun::NewBuildIsOlder() {
  // The maker's own way back: the signature covers the line, so no server
  // can claim it.
  if (release_.Manifest().allow_older_build) return false;
  const VersionReading installed = env_.files.ReadVersion(Local(kApplication));
  if (installed.held) return true;
  if (!installed.version) return false;
  const VersionReading arriving = env_.files.ReadVersion(Local(kNew));
  return arriving.held || IsOlderRelease(arriving.version, installed.version);
}

// Only a new executable that passed every check gets here; from the backup
// move to the swap the application is absent for one pause. The new build's
// bytes are on the disk before any name moves, so that a power cut leaves
// either the application found or the whole new build under its name.
void UpdateRun::Install() {
  if (!env_.files.Flush(Local(kNew))) {
    ShowFailure(kCheckFailed);
    return;
  }
  if (Present(kApplication)) {
    // Beside the application only: a backup whose application is no file
    // (a folder, a broken link) is the one copy left, and never gets here.
    if (Present(kBackup)) DeleteWithPause(kBackup);
    moves_.Move(kApplication, kBackup);
    if (Present(kApplication)) {
      // The application keeps its name, so the checked build cannot take it.
      ShowFailure(kCheckFailed);
      return;
    }
  }
  try {
    SwapIn();
  } catch (...) {
    moves_.RollBack();
    throw;
  }
}

void UpdateRun::SwapIn() {
  env_.files.CopyExecutableMode(Local(kBackup), Local(kNew));
  if (Present(kNew)) moves_.Move(kNew, kApplication);
  for (int pauses = 0; !Present(kApplication) && pauses < kSwapWaitPauses; ++pauses) {
    env_.pauser.Pause(kWaitPauseMs);
  }
  if (Present(kApplication) && !Present(kNew)) {
    // The new build is in place: what fails after this (the serial, the
    // start) leaves it there.
    moves_.Commit();
    // Only a release that is in place raises the serial an installation
    // accepts from now on.
    RecordAcceptedRelease(env_.files, env_.folder, recorded_, release_.Manifest());
    env_.starter.StartHidden(Local(kApplication));
    return;
  }
  moves_.RollBack();
  ShowFailure(kSwapFailed);
}

void UpdateRun::TakeOwedPauses() {
  for (; owed_pauses_ > 0; --owed_pauses_) env_.pauser.Pause(kStepPauseMs);
}

void UpdateRun::ShowFailure(const std::string& first_line) {
  env_.shell.ShowMessage(first_line +
                         "\rO sistema irá tentar na próxima abertura do programa"
                         "\rCaso não consiga, for entrar em contato com \r" +
                         settings_.SupportContact);
}

}  // namespace versao
