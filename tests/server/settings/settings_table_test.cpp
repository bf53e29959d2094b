/*
 * Holds the table of setting keys to everything that must agree with it. The first two tests read
 * the README and the fuzzer's dictionary from the source tree, pull the key names out with KeysIn
 * and compare them as sets with TableNames, so a name missing on either side fails. The third
 * walks the rows and checks that each can be found and has a place for its value. The last runs
 * the reader on a small table of its own, so its result does not hang on which keys the real table
 * has.
 */
#include "server/settings/settings_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace versao::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error, so each caller first checks
// that it got something to search.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::set<std::string> TableNames() {
  std::set<std::string> names;
  for (const SettingRow& row : SettingsTable()) names.insert(row.name);
  return names;
}

// The names among `text`'s matches of
// `pattern`, whose first group is the name.
std::set<std::string> KeysIn(const std::string& text, const std::regex& pattern) {
  // The iterator refers to `text` and `pattern` without copying them, so both must live through
  // the loop. The set holds copies of the names and depends on neither.
  std::set<std::string> keys;
  for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at) {
    keys.insert((*at)[1]);
  }
  return keys;
}

// The README's table of keys is what users read: it names every key of the
// table and no other.
TEST(SettingsTable, TheReadmeListsEveryKey) {
  const std::string readme = Slurp(std::string(VERSAO_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("| key | required |");
  ASSERT_NE(start, std::string::npos);
  // A blank line ends the table. Without one, `end` is npos and substr takes everything up to the
  // end of the file.
  const size_t end = readme.find("\n\n", start);
  const std::string table = readme.substr(start, end - start);
  std::set<std::string> listed;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    // The first column only: the others may name keys in passing.
    const size_t second = line.find('|', 1);
    // The search starts at 1 to step over the leading bar. The heading's own "key" is not taken
    // for a name, since the pattern wants backquotes and a capital letter.
    if (second == std::string::npos) continue;
    for (const std::string& key :
         KeysIn(line.substr(0, second), std::regex("`([A-Z][A-Za-z0-9]+)`"))) {
      listed.insert(key);
    }
  }
  EXPECT_EQ(listed, TableNames());
}

// The fuzzer's dictionary holds every key, so that it reaches each reader.
TEST(SettingsTable, TheFuzzDictionaryHoldsEveryKey) {
  const std::string dictionary =
      Slurp(std::string(VERSAO_SOURCE_DIR) + "/tests/fuzz/update_settings.dict");
  // Stops here when the file is missing, rather than listing every key as absent below.
  ASSERT_FALSE(dictionary.empty());
  // Takes only quoted entries made wholly of capitalised words with at most one digit at the end,
  // such as "ServerPassword3"; entries of another shape are passed over.
  EXPECT_EQ(KeysIn(dictionary, std::regex("\"((?:[A-Z][a-z]+)+[0-9]?)\"")), TableNames());
}

TEST(SettingsTable, EachRowSaysWhereItsValueGoes) {
  for (const SettingRow& row : SettingsTable()) {
    SCOPED_TRACE(row.name);
    // Comparing addresses also catches a repeated name: the lookup gives one row for a name, so
    // the other row with it would fail here.
    EXPECT_EQ(FindSettingRow(row.name), &row);
    if (row.needs != nullptr) {
      EXPECT_NE(FindSettingRow(row.needs), nullptr);
    }
    // The kind decides which member of the row must be filled. A new kind needs a case here, or
    // its rows pass unchecked.
    switch (row.kind) {
      case SettingKind::kHostName:
      case SettingKind::kText:
        EXPECT_NE(row.text, nullptr);
        break;
      case SettingKind::kNumber:
        EXPECT_NE(row.number, nullptr);
        EXPECT_LE(row.min, row.max);
        break;
      case SettingKind::kOptionalNumber:
        EXPECT_NE(row.optional_number, nullptr);
        EXPECT_LE(row.min, row.max);
        break;
      case SettingKind::kPassword:
        // Slots count from 1 to 8, while the passwords are stored from index 0.
        EXPECT_GE(row.password_slot, 1);
        EXPECT_LE(row.password_slot, 8);
        break;
      case SettingKind::kSigningKey:
        EXPECT_NE(row.key, nullptr);
        break;
    }
  }
  // Lookup ignores the case of a key, and slot 9 lies just past the last password.
  EXPECT_EQ(FindSettingRow("serverhost"), FindSettingRow("ServerHost"));
  EXPECT_EQ(FindSettingRow("ServerPassword9"), nullptr);
}

// A key that needs another is a problem of its own when set without it, and
// only then; a key it needs may stand alone.
TEST(SettingsTable, AKeyThatNeedsAnotherIsAProblemWithoutIt) {
  // Neither key is required, so leaving one out is no problem in itself, and the only problem that
  // can appear is the one about the pair.
  SettingRow host{"ServerHost",      SettingKind::kHostName, false,
                  StopsUpdate::kYes, CheckShows::kProblem,   &UpdateSettings::ServerHost};
  SettingRow user{"ServerUserName",  SettingKind::kText,   false,
                  StopsUpdate::kYes, CheckShows::kProblem, &UpdateSettings::ServerUserName};
  user.needs = "ServerHost";
  const SettingRow table[] = {host, user};
  struct Row {
    const char* text;
    std::string problem;  // empty: none
  };
  // The second row sets ServerHost to nothing, which counts the same as leaving it out.
  const Row rows[] = {
      {"[update]\nServerUserName=u\n",
       "A chave ServerUserName do arquivo de configurações \"t.ini\" precisa da chave "
       "ServerHost."},
      {"[update]\nServerUserName=u\nServerHost=\n",
       "A chave ServerUserName do arquivo de configurações \"t.ini\" precisa da chave "
       "ServerHost."},
      {"[update]\nServerUserName=u\nServerHost=h\n", ""},
      {"[update]\nServerHost=h\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const SettingsReading reading = ReadUpdateSettingsByTable(table, row.text, "t.ini", 3);
    if (row.problem.empty()) {
      EXPECT_TRUE(reading.problems.empty());
    } else {
      ASSERT_EQ(reading.problems.size(), 1u);
      EXPECT_EQ(reading.problems[0].key, "ServerUserName");
      EXPECT_EQ(reading.problems[0].text, row.problem);
      EXPECT_TRUE(reading.problems[0].blocks_update);
      EXPECT_EQ(reading.settings.ServerUserName, "") << "a value that needs another is not used";
    }
  }
}

}  // namespace
}  // namespace versao::testing
