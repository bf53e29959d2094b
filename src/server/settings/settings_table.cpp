/*
 * Holds the rows that tell the settings reader which keys exist, how each value is checked and
 * which field of UpdateSettings receives it. The reader finds a row by the key as written and
 * later walks the rows in order, so their order is also that of the problems found in the values.
 * Lookups hand out pointers into the table and copy nothing.
 */
#include "server/settings/settings_table.h"

#include <array>

#include "platform/text.h"

namespace versao {

namespace {

constexpr SettingRow Key(const char* name, bool required,
                         std::vector<std::uint8_t> UpdateSettings::*field) {
  // The field is set by name because `key` is the last member, behind several that these rows
  // leave at their defaults.
  SettingRow row{name, SettingKind::kSigningKey, required, StopsUpdate::kYes,
                 CheckShows::kProblemAndKeyFormHint};
  row.key = field;
  return row;
}

// Names no destination field: the reader stores the value by slot number.
constexpr SettingRow Password(const char* name, int slot) {
  SettingRow row{name, SettingKind::kPassword, true, StopsUpdate::kWhenThisMonthsPassword};
  row.password_slot = slot;
  return row;
}

// Values are matched to members by position, hence the nullptr for `text` and the 0 for the slot
// before the port's range. The size must equal the number of rows, as a shorter list would leave
// rows with a null name.
const std::array<SettingRow, 15> kRows = {{
    {"ServerHost", SettingKind::kHostName, true, StopsUpdate::kYes, CheckShows::kProblem,
     &UpdateSettings::ServerHost},
    {"ServerPort", SettingKind::kNumber, false, StopsUpdate::kYes, CheckShows::kProblem, nullptr,
     &UpdateSettings::ServerPort, 0, 1, 65535},
    {"ServerUserName", SettingKind::kText, true, StopsUpdate::kYes, CheckShows::kProblem,
     &UpdateSettings::ServerUserName},
    Password("ServerPassword1", 1),
    Password("ServerPassword2", 2),
    Password("ServerPassword3", 3),
    Password("ServerPassword4", 4),
    Password("ServerPassword5", 5),
    Password("ServerPassword6", 6),
    Password("ServerPassword7", 7),
    Password("ServerPassword8", 8),
    {"RemoteSiteFolder", SettingKind::kText, true, StopsUpdate::kYes, CheckShows::kProblem,
     &UpdateSettings::RemoteSiteFolder},
    {"SupportContact", SettingKind::kText, true, StopsUpdate::kYes, CheckShows::kProblem,
     &UpdateSettings::SupportContact},
    Key("SigningKey", true, &UpdateSettings::SigningKey),
    Key("RecoveryKey", false, &UpdateSettings::RecoveryKey),
}};

}  // namespace

std::span<const SettingRow> SettingsTable() {
  return kRows;
}

const SettingRow* FindSettingRow(const std::string& written_key) {
  return FindSettingRow(kRows, written_key);
}

// The result points into `table` and is valid only as long as its rows are.
const SettingRow* FindSettingRow(std::span<const SettingRow> table,
                                 const std::string& written_key) {
  for (const SettingRow& row : table) {
    if (EqualsIgnoringAsciiCase(row.name, written_key)) return &row;
  }
  return nullptr;
}

}  // namespace versao
