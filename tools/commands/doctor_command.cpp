#include "tools/commands/doctor_command.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/terminal.h"
#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "server/server_connection.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "tools/commands/doctor_manifest.h"
#include "tools/server/encoded_build_check.h"
#include "tools/server/listed_file_check.h"
#include "tools/server/remote_manifest.h"
#include "tools/server/signed_download_check.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"
#include "tools/support/command_support.h"
#include "update/report_refresh.h"
#include "update/update_run.h"

namespace versao {

namespace {

const ToolOption kOptions[] = {
    {.name = "--timeout",
     .kind = OptionKind::kNumber,
     .value = "SECONDS",
     .help = "bounds each wait for the server.\n",
     .default_text = "the updater's own, for a reply and for data",
     .lowest = 1,
     .highest = 3600,
     .unit = "seconds"},
};

const CommandHelp kHelp = {
    "doctor", "[--timeout SECONDS] versao.ini",
    "What a support person runs on a customer's computer. With the settings\n"
    "file of an installation it checks, one line each (\"ok: ...\",\n"
    "\"failed: ... reason\", or \"skipped: ... (after ...)\" for a check that\n"
    "needs one that failed), what an update will meet:\n"
    "  - the settings the updater needs, and this month's password slot (every\n"
    "    problem of the file is listed, as \"check\" lists them);\n"
    "  - the server's name resolves, and the account logs in with that password;\n"
    "  - the client folder RemoteSiteFolder/web/cliente/ can be entered;\n"
    "  - release.manifest and release.manifest.sig are there, the signature\n"
    "    holds with the installation's SigningKey, the manifest reads, lists\n"
    "    cliente/kestrunen.exe, and its serial is not below the one in the\n"
    "    installation's versao.state (one that cannot be read is reported);\n"
    "  - kestrune.exe, kestrunen.exe and kestrunen.exe.sig are there, none empty,\n"
    "    and no SIZE of 2^31 or more (the updater's bar stops on it);\n"
    "  - kestrunen.exe, downloaded to a temporary file bounded by its manifest\n"
    "    entry, has the entry's size and SHA-256, and its kestrunen.exe.sig (for\n"
    "    installations of the previous updater) holds with the SigningKey;\n"
    "  - kestrunen.exe's file version is not below the installed kestrune.exe's\n"
    "    (when both carry one, the updater refuses an older build);\n"
    "  - kestrune.exe, the server's copy, matches its manifest entry (the\n"
    "    installed kestrune.exe too, when it is the same build: no download);\n"
    "  - each patch and packed copy the manifest lists, downloaded bounded by\n"
    "    its entry, matches it (size and SHA-256) and decodes into the listed\n"
    "    kestrunen.exe: a packed copy on its own, a patch against the installed\n"
    "    kestrune.exe when that is its base (another base is said, not decoded);\n"
    "  - files in the client folder that the manifest does not list, and\n"
    "    temporaries a stopped publish left, are named;\n"
    "  - when the installation has a \"Report\" folder without Report/versao.txt,\n"
    "    the report/ and schemas/ folders can be listed, the local folders the\n"
    "    refresh writes into are there, and each file the refresh would install\n"
    "    is in the manifest and matches it (and its N.sig holds); a file the\n"
    "    manifest does not list fails, as the refresh refuses it with a box.\n"
    "    Without a refresh due, unlisted files there are named as warnings.\n"
    "On a terminal a status line shows the download, and how long a silent\n"
    "server has been waited for. The temporary file is removed also on\n"
    "Ctrl+C. Nothing in the installation folder is changed. Exits 0 when\n"
    "every check passed. No password is printed.\n",
    kOptions};

class Doctor {
 public:
  Doctor(std::string settings_path, const FtpTimeouts& timeouts)
      : settings_path_(std::move(settings_path)),
        folder_(FolderOf(settings_path_)),
        timeouts_(timeouts),
        display_(IsTerminal(StandardStream::kError), std::chrono::milliseconds(timeouts.read_ms)) {}

  int Run() {
    if (ReadSettings() && Resolve() && Connect(ClientFolder(settings_), "the client folder")) {
      CheckRelease();
    } else {
      lines_.CanRun("the release files in the client folder");
    }
    CheckRefresh();
    ftp_.Disconnect();
    const int failures = lines_.Failures();
    if (failures == 0) return kExitOk;
    return Failed(kHelp,
                  std::to_string(failures) + (failures == 1 ? " check failed" : " checks failed"));
  }

 private:
  bool ReadSettings() {
    const int month = SystemCalendar().LocalMonth();
    SettingsReading reading = ReadUpdateSettingsFile(settings_path_, month);
    bool usable = true;
    // Every problem, as check lists them; only those that stop an update
    // fail here.
    for (const SettingsProblem& problem : reading.problems) {
      if (problem.blocks_update) {
        lines_.Fail("settings: " + problem.text, "the settings problems");
        usable = false;
      } else {
        lines_.Warn("settings: " + problem.text);
      }
    }
    if (!usable) return false;
    settings_ = std::move(reading.settings);
    ChooseMonthPassword(settings_, month, texts_);
    lines_.SetSecret(texts_.FtpPassword);
    settings_read_ = true;
    lines_.Ok("settings " + Quoted(settings_path_) + " can be used; month " +
              std::to_string(month) + " logs in with ServerPassword" +
              std::to_string(PasswordSlotForMonth(month)));
    return true;
  }

  bool Resolve() {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    const auto results = resolver.resolve(asio::ip::tcp::v4(), settings_.ServerHost,
                                          std::to_string(settings_.ServerPort),
                                          asio::ip::resolver_base::numeric_service, error);
    if (error || results.empty()) {
      lines_.Fail(settings_.ServerHost + " does not resolve to an IPv4 address: " + error.message(),
                  "the server's name did not resolve");
      return false;
    }
    lines_.Ok(settings_.ServerHost + " resolves to " +
              results.begin()->endpoint().address().to_string());
    return true;
  }

  ConnectionProfile Profile() const {
    return UpdateConnectionProfile(settings_, texts_.FtpPassword, timeouts_);
  }

  // A fresh login, as each connection of an update makes it, then the folder.
  bool Connect(const std::string& remote_folder, const std::string& what) {
    if (!lines_.CanRun("entering " + what + " " + Quoted(remote_folder))) return false;
    const std::string server = settings_.ServerHost + ":" + std::to_string(settings_.ServerPort);
    ftp_.Disconnect();
    display_.Begin("logging in to " + server);
    try {
      ConnectToServer(ftp_, Profile()).ThrowIfFailed();
    } catch (const Exception& failure) {
      display_.End();
      lines_.Fail("cannot log in to " + server + " as " + settings_.ServerUserName + ": " +
                      failure.Message(),
                  "the failed login");
      lines_.CanRun("entering " + what + " " + Quoted(remote_folder));
      return false;
    }
    display_.End();
    if (!logged_in_) {
      lines_.Ok("logged in to " + server + " as " + settings_.ServerUserName);
      logged_in_ = true;
    }
    if (remote_folder == ClientFolder(settings_) && !manifest_fetched_) FetchManifest();
    display_.Begin("entering " + remote_folder);
    try {
      ftp_.ChangeDir(remote_folder);
    } catch (const Exception& failure) {
      display_.End();
      lines_.Fail("cannot enter " + what + " " + Quoted(remote_folder) + ": " + failure.Message(),
                  "entering " + what + " failed");
      return false;
    }
    display_.End();
    lines_.Ok("entered " + what + " " + Quoted(remote_folder));
    return true;
  }

  // As the updater fetches it: once, right after the login, by its paths from
  // the login folder.
  void FetchManifest() {
    manifest_fetched_ = true;
    display_.Begin(std::string("fetching ") + kManifestName);
    try {
      remote_manifest_ = FetchRemoteManifest(ftp_, settings_.SigningKey, ClientFolder(settings_));
    } catch (const Exception& failure) {
      manifest_fetch_failure_ = failure.Message();
    }
    display_.End();
  }

  // The size the server gives, or -1 after a failed line.
  std::int64_t CheckPresent(const std::string& name, bool empty_is_fine) {
    if (!lines_.CanRun("the size of " + name)) return -1;
    std::int64_t size = -1;
    display_.Begin("the size of " + name);
    try {
      size = ftp_.Size(name);
    } catch (const Exception& failure) {
      display_.End();
      lines_.Fail("cannot ask the size of " + name + ": " + failure.Message(),
                  "the server stopped answering");
      return -1;
    }
    display_.End();
    if (size < 0) {
      // What every customer then sees: the bar cannot take the size -1.
      lines_.Fail(name + " is not in the client folder (no size from the server; the updater " +
                  "shows \"TProgressBar property out of range.\")");
      return -1;
    }
    if (!empty_is_fine && !BarSizeProblem(name, size).empty()) {
      lines_.Fail(BarSizeProblem(name, size));
      return -1;
    }
    if (size == 0 && !empty_is_fine) {
      lines_.Fail(name + " is empty (0 bytes; an upload cut short?): the updater would install " +
                  "nothing");
      return -1;
    }
    if (!empty_is_fine) {
      lines_.Ok(name + " is there (" + std::to_string(size) + " bytes)");
    }
    return size;
  }

  void CheckRelease() {
    manifest_ = CheckServerManifest(remote_manifest_, manifest_fetch_failure_, lines_, KeyOrigin(),
                                    folder_);
    const std::int64_t application_size = CheckPresent(kApplicationName, false);
    const std::int64_t new_size = CheckPresent(kNewBuildName, false);
    std::int64_t signature_size = CheckPresent(kNewBuildSignatureName, true);
    if (signature_size >= 0) {
      const std::string problem = SignatureSizeProblem(kNewBuildSignatureName, signature_size);
      if (problem.empty()) {
        lines_.Ok(std::string(kNewBuildSignatureName) + " is there (" +
                  std::to_string(signature_size) + " bytes)");
      } else {
        lines_.Fail(problem);
        signature_size = -1;
      }
    }
    const std::string download =
        std::string("the download of ") + kNewBuildName + " and its signature";
    if (new_size < 0 || signature_size < 0) {
      if (lines_.CanRun(download)) {
        std::cout << "skipped: " << download << " (after the release files' problems)\n";
      }
    } else if (lines_.CanRun(download)) {
      SignedDownloadCheck check{
          ftp_, lines_, display_, settings_.SigningKey, KeyOrigin(), folder_ + kApplicationName};
      if (manifest_) {
        ListedFileCheck listed{check, true, true};
        CheckListedFile(listed, *manifest_->Find(kNewBuildPath), kNewBuildName);
      } else {
        CheckSignedDownload(check, kNewBuildName, new_size);
      }
    }
    if (manifest_ && application_size >= 0) CheckServerCopy();
    if (manifest_ && (!manifest_->patches.empty() || !manifest_->packed.empty()) &&
        lines_.CanRun("the patches and packed copies")) {
      EncodedBuildCheck check{ftp_, lines_, display_,
                              [this](const std::string& base, std::string& why_not) {
                                return InstalledReference(base, why_not);
                              }};
      CheckEncodedBuilds(check, *manifest_);
    }
    if (manifest_) {
      std::string problem;
      std::vector<std::string> names;
      try {
        ftp_.List("", false);
        for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
          if (IsPlainFileName(item.FileName)) names.push_back(item.FileName);
        }
      } catch (const Exception& failure) {
        lines_.Warn("cannot list the client folder: " + failure.Message());
        return;
      }
      NameUnlisted(names, kManifestFolder, &*manifest_, false, lines_);
    }
  }

  // The server copy the updater keeps as 2kestrune.exe: copied from the
  // installed build when that matches the manifest's entry, else
  // downloaded and checked against it.
  void CheckServerCopy() {
    const ManifestFile* entry = manifest_->Find(kApplicationPath);
    if (entry == nullptr) {
      lines_.Warn(std::string(kManifestName) + " has no entry for " + kApplicationPath +
                  ": the updater makes no server copy (" + kServerCopyName + ")");
      return;
    }
    const std::string installed = folder_ + kApplicationName;
    std::error_code error;
    const auto size = std::filesystem::file_size(PathFromUtf8(installed), error);
    if (!error && static_cast<std::int64_t>(size) == entry->size) {
      const std::optional<Bytes> digest = Sha256OfFile(installed);
      if (digest && Sha256Hex(*digest) == entry->sha256) {
        lines_.Ok("the installed " + Quoted(installed) + " is the manifest's " + kApplicationPath +
                  ": the updater copies it, with no download");
      }
    }
    SignedDownloadCheck check{ftp_, lines_, display_, settings_.SigningKey, KeyOrigin()};
    ListedFileCheck listed{check, true, false};
    CheckListedFile(listed, *entry, kApplicationName);
  }

  // The installed build, as a patch's reference, when it is the patch's
  // base: the only build an update of this installation decodes against.
  std::optional<std::string> InstalledReference(const std::string& base_sha256,
                                                std::string& why_not) {
    const std::string installed = folder_ + kApplicationName;
    if (!installed_sha256_) {
      const std::optional<Bytes> digest = Sha256OfFile(installed);
      installed_sha256_ = digest ? Sha256Hex(*digest) : std::string();
    }
    if (installed_sha256_->empty()) {
      why_not = "there is no installed " + Quoted(installed) + " to decode it against";
      return std::nullopt;
    }
    if (*installed_sha256_ != base_sha256) {
      why_not = "its base " + base_sha256.substr(0, 12) + " is not the installed " +
                Quoted(installed) + " (" + installed_sha256_->substr(0, 12) +
                "), which an update of this installation decodes against";
      return std::nullopt;
    }
    std::string bytes;
    if (!ReadWholeFile(installed, bytes)) {
      why_not = "cannot read the installed " + Quoted(installed);
      return std::nullopt;
    }
    return bytes;
  }

  std::string KeyOrigin() const { return "the SigningKey of " + Quoted(settings_path_); }

  void CheckRefresh() {
    FileSystem& files = SystemFileSystem();
    const std::string report = folder_ + "Report";
    const bool due =
        files.IsFolder(report) && !files.IsFile(report + PathSeparator() + "versao.txt");
    if (!files.IsFolder(report)) {
      lines_.Ok("no report refresh: the installation has no \"Report\" folder");
    } else if (!due) {
      lines_.Ok("no report refresh: Report" + std::string(PathSeparator()) + "versao.txt is there");
    }
    // A refresh does not need the client folder: only the account.
    if (!settings_read_ || !logged_in_) {
      if (due) lines_.CanRun("the report refresh folders");
      return;
    }
    if (!due) {
      if (manifest_) NameUnlistedRefreshFiles();
      return;
    }
    lines_.Unblock();
    for (const char* subfolder : {"report/", "schemas/"}) {
      texts_.RemoteSubfolder = subfolder;
      const std::string remote = RefreshFolder(settings_, subfolder);
      if (!Connect(remote, "the refresh folder")) {
        lines_.Unblock();
        continue;
      }
      display_.Begin("listing " + remote);
      try {
        ftp_.List("", false);
      } catch (const Exception& failure) {
        display_.End();
        lines_.Fail("cannot list " + Quoted(remote) + ": " + failure.Message());
        continue;
      }
      display_.End();
      std::vector<std::string> names;
      size_t skipped = 0;
      for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
        if (!IsPlainFileName(item.FileName)) {
          ++skipped;
        } else {
          names.push_back(item.FileName);
        }
      }
      const std::vector<std::string> listed =
          NameUnlisted(names, subfolder, manifest_ ? &*manifest_ : nullptr, true, lines_);
      std::string line = Quoted(remote) + " lists " + std::to_string(listed.size()) +
                         (listed.size() == 1 ? " file" : " files") + " to install";
      if (skipped > 0) line += " (and " + std::to_string(skipped) + " names the refresh skips)";
      lines_.Ok(line);
      CheckLocalFolder(subfolder, listed.size());
      CheckRefreshFiles(subfolder, listed);
    }
  }

  // Without a refresh due, report/ and schemas/ matter to no installation
  // now; what the manifest does not list there is named all the same, since
  // every installation whose marker goes would refuse it with a box.
  void NameUnlistedRefreshFiles() {
    for (const char* subfolder : {"report/", "schemas/"}) {
      std::vector<std::string> names;
      try {
        ftp_.Disconnect();
        ConnectToServer(ftp_, Profile()).ThrowIfFailed();
        ftp_.ChangeDir(RefreshFolder(settings_, subfolder));
        ftp_.List("", false);
        for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
          if (IsPlainFileName(item.FileName)) names.push_back(item.FileName);
        }
      } catch (const Exception&) {
        continue;
      }
      NameUnlisted(names, subfolder, &*manifest_, false, lines_);
    }
  }

  // The refresh writes into the installation's folder of the same name; one
  // that is not there makes it fail with "Cannot create file ...".
  void CheckLocalFolder(const std::string& subfolder, std::size_t files_to_install) {
    const std::string name = subfolder == "report/" ? "Report" : "schemas";
    if (SystemFileSystem().IsFolder(folder_ + name)) return;
    if (files_to_install == 0) {
      lines_.Warn("the installation has no " + Quoted(name) + " folder (nothing to install " +
                  "into it now)");
      return;
    }
    lines_.Fail("the installation has no " + Quoted(name) + " folder: the refresh fails with " +
                "\"Cannot create file ...\" for each of its files");
  }

  // Each file as the refresh takes it: installed only when the manifest lists
  // it and it matches; without a manifest, when its N.sig holds (the
  // previous updater's way).
  void CheckRefreshFiles(const std::string& subfolder, const std::vector<std::string>& names) {
    SignedDownloadCheck check{ftp_, lines_, display_, settings_.SigningKey, KeyOrigin()};
    for (const std::string& name : names) {
      if (manifest_) {
        ListedFileCheck listed{check, false, true};
        CheckListedFile(listed, *manifest_->Find(subfolder + name), name);
        continue;
      }
      std::int64_t size = -1;
      try {
        size = ftp_.Size(name);
      } catch (const Exception& failure) {
        lines_.Fail("cannot ask the size of " + name + ": " + failure.Message());
        return;
      }
      if (size < 0) {
        lines_.Fail(name + " is listed but has no size (the refresh would fail to download it)");
        continue;
      }
      CheckSignedDownload(check, name, size);
    }
  }

  const std::string settings_path_;
  const std::string folder_;
  const FtpTimeouts timeouts_;
  UpdateSettings settings_;
  ProgramTexts texts_;
  TIdFTP ftp_;
  CheckLines lines_;
  WaitDisplay display_;
  RemoteManifest remote_manifest_;
  std::string manifest_fetch_failure_;
  bool manifest_fetched_ = false;
  std::optional<ReleaseManifest> manifest_;
  std::optional<std::string> installed_sha256_;  // empty when there is none
  bool settings_read_ = false;
  bool logged_in_ = false;
};

}  // namespace

int DoctorCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) return UsageError(kHelp, problem);
  FtpTimeouts timeouts;
  if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
    timeouts = EveryWaitWithin(static_cast<int>(*seconds));
  }
  const std::vector<std::string>& rest = given.Positional();
  if (rest.size() != 1) return UsageError(kHelp, "expects one argument, the settings file");
  return Doctor(rest[0], timeouts).Run();
}

}  // namespace versao
