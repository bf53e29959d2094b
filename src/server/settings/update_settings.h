// The installation's update settings, read from "versao.ini" beside the
// executable (UTF-8, section [update]).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/secret_string.h"

namespace versao {

inline constexpr const char* kSettingsFileName = "versao.ini";

struct UpdateSettings {
  std::string ServerHost;
  int ServerPort = 21;
  std::string ServerUserName;
  // Slots 1 to 8 at indexes 0 to 7, in the clear once loaded; empty when the
  // file has no such key.
  std::array<SecretString, 8> ServerPasswords;
  std::string RemoteSiteFolder;
  std::string SupportContact;
  std::vector<std::uint8_t> SigningKey;  // DER SubjectPublicKeyInfo, P-256
  // A second key the maker keeps offline, trusted beside the others, to sign
  // the release that names new keys when the release key is lost; empty
  // when the file has none.
  std::vector<std::uint8_t> RecoveryKey;
};

// One thing wrong with a settings file. `key` is empty for the file as a whole.
struct SettingsProblem {
  std::string key;
  std::string text;           // Portuguese, names the file and the key; never a password
  bool blocks_update = true;  // false for what only the maker's check reports
};

struct SettingsReading {
  UpdateSettings settings;
  std::vector<SettingsProblem> problems;
};

// Reads every key and reports every problem at once. `month` (1 to 12)
// decides which password slot an update needs; `file_name` only names the
// file in the texts.
SettingsReading ReadUpdateSettings(const std::string& contents, const std::string& file_name,
                                   int month);

// The same, for the keys of `table` (SettingsTable() above): a table of
// other keys shows the reader's rules on their own.
SettingsReading ReadUpdateSettingsByTable(std::span<const struct SettingRow> table,
                                          const std::string& contents, const std::string& file_name,
                                          int month);

// Reads the file at `path`: the problems of ReadUpdateSettings, plus a file
// that is missing or unreadable, and on systems with file modes a clear
// password in a file that others may read.
SettingsReading ReadUpdateSettingsFile(const std::string& path, int month);

// The settings an update can use, or ESettingsError with the first problem
// that blocks it.
UpdateSettings LoadUpdateSettings(const std::string& path, int month);

}  // namespace versao
