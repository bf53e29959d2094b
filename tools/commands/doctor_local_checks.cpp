/*
 * Answers what can be told from the customer's computer alone, and holds the results for the
 * server checks. CheckSettings comes first: it fills the settings, the trusted keys and recorded
 * servers, and the month's password, which the profile, key and origin methods then read. The
 * methods about the installed build and the report folders need only the folder derived from the
 * settings path, so they work without usable settings. Results go out through the shared
 * CheckLines, apart from the reason a patch base does not fit, which is handed back to the caller.
 */
#include "tools/commands/doctor_local_checks.h"

#include <filesystem>

#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "server/release/installation_names.h"
#include "tools/support/command_support.h"

namespace versao {

// folder_ is computed from the member, not from the parameter, which has been moved from by then.
// This relies on settings_path_ being declared before folder_ in the class.
LocalChecks::LocalChecks(std::string settings_path, CheckLines& lines, Calendar& calendar)
    : settings_path_(std::move(settings_path)),
      folder_(FolderOf(settings_path_)),
      lines_(lines),
      calendar_(calendar) {}

bool LocalChecks::CheckSettings() {
  // Read once and used for the problems, the password choice and the ok line, so all three speak
  // of the same month even if the month turns during the check.
  const int month = SystemCalendar().LocalMonth();
  SettingsReading reading = ReadUpdateSettingsFile(settings_path_, month);
  bool usable = true;
  // Every problem, as check lists them; only those that stop an update
  // fail here.
  for (const SettingsProblem& problem : reading.problems) {
    if (problem.blocks_update) {
      // The second text names the blocker, which is what later makes CanRun skip the checks that
      // need the settings.
      lines_.Fail("settings: " + problem.text, "the settings problems");
      usable = false;
    } else {
      lines_.Warn("settings: " + problem.text);
    }
  }
  if (!usable) {
    lines_.Cause(kExitLocal);
    return false;
  }
  // Moved only now, after the loop over the problems of the same reading, and before TrustOf and
  // ChooseMonthPassword, which both work on the member.
  settings_ = std::move(reading.settings);
  trust_ = TrustOf(settings_path_, settings_);
  ChooseMonthPassword(settings_, month, texts_);
  // Set as soon as the password is chosen, and before any server is asked, so that the lines
  // printed from here on can mask it.
  lines_.SetSecret(texts_.FtpPassword);
  // Month and slot are both named because they can differ: twelve months share eight password
  // slots.
  lines_.Ok("settings " + Quoted(settings_path_) + " can be used; month " + std::to_string(month) +
            " logs in with ServerPassword" + std::to_string(PasswordSlotForMonth(month)));
  return true;
}

std::vector<ConnectionProfile> LocalChecks::Profiles(const FtpTimeouts& timeouts) const {
  // Before its first run an installation has no bucket; it then starts at
  // the first recorded server, as bucket 0 does.
  return UpdateServerProfiles(settings_, texts_.FtpPassword, timeouts, trust_.recorded.servers,
                              trust_.recorded.bucket.value_or(0));
}

std::string LocalChecks::ServerOrigin(const ConnectionProfile& server) const {
  for (const ManifestServer& recorded : trust_.recorded.servers) {
    if (recorded.host == server.host && recorded.port == server.port) {
      return std::string("named by the release that ") + kStateFileName + " records";
    }
  }
  return "the ServerHost of " + Quoted(settings_path_);
}

std::vector<Bytes> LocalChecks::ManifestKeys() const {
  return trust_.keys;
}

std::string LocalChecks::KeyOrigin() const {
  return trust_.origin;
}

std::string LocalChecks::SigningKeyOrigin() const {
  return "the SigningKey of " + Quoted(settings_path_);
}

std::string LocalChecks::InstalledApplication() const {
  return folder_ + kApplicationName;
}

bool LocalChecks::CheckRefreshDue() {
  FileSystem& files = SystemFileSystem();
  const std::string report = folder_ + "Report";
  // versao.txt marks a refresh as done: with the folder there and the file absent a refresh is
  // due. The other two cases each print their own reason below.
  const bool due = files.IsFolder(report) && !files.IsFile(report + PathSeparator() + "versao.txt");
  if (!files.IsFolder(report)) {
    lines_.Ok("no report refresh: the installation has no \"Report\" folder");
  } else if (!due) {
    lines_.Ok("no report refresh: Report" + std::string(PathSeparator()) + "versao.txt is there");
  }
  return due;
}

// The refresh writes into the installation's folder of the same name; one
// that is not there makes it fail with "Cannot create file ...".
void LocalChecks::CheckLocalFolder(const std::string& subfolder, std::size_t files_to_install) {
  // Any subfolder other than "report/" is taken to mean schemas.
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

void LocalChecks::SayInstalledIsEntry(const ManifestFile& entry) {
  const std::string installed = InstalledApplication();
  std::error_code error;
  // With an error code, a missing file ends the check quietly instead of throwing. Comparing sizes
  // first also spares hashing a build that cannot be the entry.
  const auto size = std::filesystem::file_size(PathFromUtf8(installed), error);
  if (error || static_cast<std::int64_t>(size) != entry.size) return;
  const std::optional<Bytes> digest = Sha256OfFile(installed);
  if (digest && Sha256Hex(*digest) == entry.sha256) {
    lines_.Ok("the installed " + Quoted(installed) + " is the manifest's " + kApplicationPath +
              ": the updater copies it, with no download");
  }
}

// The installed build is the only one an update of this installation
// decodes a patch against.
std::optional<std::string> LocalChecks::InstalledReference(const std::string& base_sha256,
                                                           std::string& why_not) {
  const std::string installed = InstalledApplication();
  // The digest is computed on the first call and kept for later patches. No value means not tried
  // yet; an empty string means tried and not readable, so a missing build is not hashed again
  // either.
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
  // Only a matching base gets this far, so the whole build is not loaded for patches that cannot
  // apply.
  std::string bytes;
  if (!ReadWholeFile(installed, bytes)) {
    why_not = "cannot read the installed " + Quoted(installed);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace versao
