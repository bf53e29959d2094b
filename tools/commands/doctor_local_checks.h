// doctor's checks on the customer's computer, apart from any server: the
// settings file, and the installation folder beside it (the installed
// build, the folders a report refresh writes into). The state file is held
// against the server's manifest by CheckServerManifest (doctor_manifest.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/connection_profile.h"
#include "server/release/release_manifest.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "tools/support/check_lines.h"

namespace versao {

class LocalChecks {
 public:
  LocalChecks(std::string settings_path, CheckLines& lines);

  // Every problem of the settings file, as check lists them; true when an
  // update can use it, and then the month's password is chosen.
  bool CheckSettings();
  const UpdateSettings& Settings() const { return settings_; }
  // The installation's servers, in the order an update tries them, with the
  // month's password and `timeouts`.
  std::vector<ConnectionProfile> Profiles(const FtpTimeouts& timeouts) const;
  std::string KeyOrigin() const;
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
  UpdateSettings settings_;
  ProgramTexts texts_;
  std::optional<std::string> installed_sha256_;  // empty when there is none
};

}  // namespace versao
