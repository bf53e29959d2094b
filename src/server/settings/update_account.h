// The account of a run: the month's password and the remote folders.
#pragma once

#include <string>

#include "server/settings/update_settings.h"

namespace versao {

// The password slot (1 to 8) for a month; any value outside 1 to 11 takes 1.
int PasswordSlotForMonth(int month);

// RemoteSiteFolder + "/web/cliente/".
std::string ClientFolder(const UpdateSettings& settings);
// RemoteSiteFolder + "/web/" + the sub-folder being refreshed.
std::string RefreshFolder(const UpdateSettings& settings, const std::string& remote_subfolder);

// The two program-wide texts: the month's password and the remote sub-folder
// being refreshed. Both empty at start; the password is wiped on release.
struct ProgramTexts {
  SecretString FtpPassword;
  std::string RemoteSubfolder;

  ProgramTexts() = default;
  ProgramTexts(const ProgramTexts&) = delete;
  ProgramTexts& operator=(const ProgramTexts&) = delete;
};

// Sets FtpPassword to the password of the slot that `month` gives.
void ChooseMonthPassword(const UpdateSettings& settings, int month, ProgramTexts& texts);

}  // namespace versao
