#include "server/settings/update_account.h"

namespace versao {

int PasswordSlotForMonth(int month) {
  // Months pair up unevenly: slots 1, 3, 5 and 7 serve two months each, and
  // December comes back round to slot 1.
  static constexpr int kSlotOfMonth[] = {0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8};
  if (month < 1 || month > 11) return 1;
  return kSlotOfMonth[month];
}

std::string ClientFolder(const UpdateSettings& settings) {
  return settings.RemoteSiteFolder + "/web/cliente/";
}

std::string RefreshFolder(const UpdateSettings& settings, const std::string& remote_subfolder) {
  return settings.RemoteSiteFolder + "/web/" + remote_subfolder;
}

void ChooseMonthPassword(const UpdateSettings& settings, int month, ProgramTexts& texts) {
  texts.FtpPassword = settings.ServerPasswords[PasswordSlotForMonth(month) - 1];
}

}  // namespace versao
