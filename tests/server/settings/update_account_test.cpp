/*
 * Checks how the month picks one of eight passwords and how the remote folders are put together
 * from the site folder.
 */
#include "server/settings/update_account.h"

#include <gtest/gtest.h>

namespace versao {
namespace {

TEST(UpdateAccount, PasswordSlotOfEachMonth) {
  // Indexed by month, with a filler at 0. Twelve months share eight slots: 3 and 4 both give slot
  // 3, 6 gives 5, and 12 goes back to 1.
  const int slot_of_month[] = {0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8, 1};
  for (int month = 1; month <= 12; ++month) {
    SCOPED_TRACE(month);
    EXPECT_EQ(PasswordSlotForMonth(month), slot_of_month[month]);
  }
  // A number that is no month falls back to slot 1 instead of failing.
  for (int odd : {0, 13, -1, 100}) EXPECT_EQ(PasswordSlotForMonth(odd), 1);
}

UpdateSettings EightPasswords() {
  UpdateSettings settings;
  for (int slot = 1; slot <= 8; ++slot)
    settings.ServerPasswords[slot - 1] = "Senha" + std::to_string(slot);
  settings.RemoteSiteFolder = "exemplo.com";
  return settings;
}

// Only the month counts; 31 December and 1 January share slot 1.
TEST(UpdateAccount, ChoosesTheMonthsPassword) {
  const UpdateSettings settings = EightPasswords();
  struct Row {
    int month;
    const char* password;
  } rows[] = {{12, "Senha1"}, {1, "Senha1"}, {3, "Senha3"}, {4, "Senha3"},
              {5, "Senha4"},  {7, "Senha5"}, {8, "Senha6"}, {11, "Senha8"}};
  for (const Row& row : rows) {
    ProgramTexts texts;
    ChooseMonthPassword(settings, row.month, texts);
    EXPECT_EQ(texts.FtpPassword, row.password) << row.month;
    // Choosing a password leaves the subfolder empty.
    EXPECT_EQ(texts.RemoteSubfolder, "");
  }
}

TEST(UpdateAccount, RemoteFoldersAreJoinedExactly) {
  const UpdateSettings settings = EightPasswords();
  // The result ends in a slash, so a file name can be appended directly.
  EXPECT_EQ(ClientFolder(settings), "exemplo.com/web/cliente/");
  EXPECT_EQ(RefreshFolder(settings, "report/"), "exemplo.com/web/report/");
  EXPECT_EQ(RefreshFolder(settings, "schemas/"), "exemplo.com/web/schemas/");
}

}  // namespace
}  // namespace versao
