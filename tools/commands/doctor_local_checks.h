// doctor's checks on the customer's computer, apart from any server: the
// settings file, and the installation folder beside it (the installed
// build, the folders a report refresh writes into). The state file is held
// against the server's manifest by CheckServerManifest (doctor_manifest.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/signature.h"
#include "server/connection_profile.h"
#include "server/release/release_manifest.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "tools/commands/installation_trust.h"
#include "tools/support/check_lines.h"

namespace versao {

class LocalChecks {
 public:
  // `calendar` is the clock a manifest's expiry is held against.
  LocalChecks(std::string settings_path, CheckLines& lines, Calendar& calendar = SystemCalendar());

  // Every problem of the settings file, as check lists them; true when an
  // update can use it, and then the month's password is chosen.
  bool CheckSettings();
  const UpdateSettings& Settings() const { return settings_; }
  // The installation's servers, in the order an update tries them (the
  // servers versao.state records, from the one its bucket chooses, then
  // ServerHost), with the month's password and `timeouts`.
  std::vector<ConnectionProfile> Profiles(const FtpTimeouts& timeouts) const;
  // Where `server` comes from, for the heading of its checks.
  std::string ServerOrigin(const ConnectionProfile& server) const;
  // The keys a manifest of this installation must verify with, and their
  // names for the lines.
  std::vector<Bytes> ManifestKeys() const;
  std::string KeyOrigin() const;
  // The legacy FILE.sig files are read by updaters that know only SigningKey.
  std::string SigningKeyOrigin() const;
  std::int64_t Now() const { return calendar_.UtcSeconds(); }
  // The installation folder, ending in a separator (or empty).
  const std::string& Folder() const { return folder_; }
  std::string InstalledApplication() const;

  // Whether a report refresh is due (a "Report" folder without
  // Report/versao.txt); a line when it is not.
  bool CheckRefreshDue();
  // The folder the refresh of `subfolder` writes into is there.
  void CheckLocalFolder(const std::string& subfolder, std::size_t files_to_install);
  // An ok line when the installed build is the manifest's `entry`: the
  // updater copies it rather than download it.
  void SayInstalledIsEntry(const ManifestFile& entry);
  // The installed build's bytes, when it is the patch base `base_sha256`.
  std::optional<std::string> InstalledReference(const std::string& base_sha256,
                                                std::string& why_not);

 private:
  const std::string settings_path_;
  const std::string folder_;
  CheckLines& lines_;
  Calendar& calendar_;
  UpdateSettings settings_;
  // What the installation trusts and records, once its settings are read.
  InstallationTrust trust_;
  ProgramTexts texts_;
  std::optional<std::string> installed_sha256_;  // empty when there is none
};

}  // namespace versao
