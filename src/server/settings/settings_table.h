// Every key of the settings file, once: the reader, the maker's `check`,
// the fuzz dictionary and the README's list follow this table (a test holds
// the last two to it). A new key is a row here and a field of UpdateSettings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/settings/update_settings.h"

namespace versao {

enum class SettingKind {
  kHostName,  // a text without blanks
  kText,      // any text without control characters
  kNumber,    // a decimal number in [min, max]; absent, the field keeps its default
  // A decimal number in [min, max] that may be absent: no default stands in
  // for it, so what reads it can tell "not set" from any value.
  kOptionalNumber,
  kPassword,    // a password slot, clear or protected ("dpapi:")
  kSigningKey,  // base64 of the one accepted P-256 public key form
};

enum class StopsUpdate {
  kYes,
  kNo,
  // A password slot stops only the months that log in with it.
  kWhenThisMonthsPassword,
};

// What `check` adds to the problem line of a key.
enum class CheckShows {
  kProblem,
  kProblemAndKeyFormHint,  // how to make a SigningKey in its accepted form
};

struct SettingRow {
  const char* name;
  SettingKind kind;
  bool required;
  StopsUpdate stops_update;
  CheckShows check_shows = CheckShows::kProblem;
  // Where the value goes: one of these, as the kind says.
  std::string UpdateSettings::*text = nullptr;
  int UpdateSettings::*number = nullptr;
  int password_slot = 0;  // 1 to 8
  int min = 0;
  int max = 0;
  std::optional<int> UpdateSettings::*optional_number = nullptr;
  // The key this one means nothing without (a second server's port needs
  // its host): set without it, it is a problem of its own.
  const char* needs = nullptr;
  std::vector<std::uint8_t> UpdateSettings::*key = nullptr;
};

std::span<const SettingRow> SettingsTable();

// The row of a key written in any case, or null.
const SettingRow* FindSettingRow(const std::string& written_key);
// The same in another table.
const SettingRow* FindSettingRow(std::span<const SettingRow> table, const std::string& written_key);

}  // namespace versao
