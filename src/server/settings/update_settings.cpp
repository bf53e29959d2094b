/*
 * Turns the text of a settings file into UpdateSettings and a list of problems. The Reader works
 * in two passes: Collect splits the lines into entries keyed by the table's names, then Interpret
 * goes through the table and checks and stores each value by its kind. A bad value becomes a
 * problem and reading goes on, so one reading can report several. Each problem carries whether it
 * blocks an update, which for passwords depends on the month. LoadUpdateSettings is the strict end
 * of the path, where the first blocking problem becomes an exception.
 */
#include "server/settings/update_settings.h"

#include <charconv>
#include <map>
#include <optional>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "server/settings/settings_table.h"
#include "server/settings/update_account.h"

namespace versao {

namespace {

// Kept in lower case, because the section name is lowered before it is compared.
const char* const kSection = "update";

std::string Quoted(const std::string& file_name) {
  return "\"" + file_name + "\"";
}

// A value that goes into an FTP command or a box must not carry line breaks
// or other control characters: they would end the command early.
bool HasControlCharacter(const std::string& text) {
  for (char c : text) {
    // Without the cast, the bytes of accented UTF-8 letters would be negative where char is
    // signed, and would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A key as written, for a text: problems are printed to terminals by the
// maker's tools, where an escape sequence or a NUL from the file would do
// more than show.
std::string Shown(const std::string& written) {
  std::string shown = written;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

// The line is kept so that a repeated key can be reported with both places.
struct Entry {
  std::string value;
  int line = 0;
};

// Meant for one Read: the entries and flags build up in the object, and the result is moved out at
// the end.
class Reader {
 public:
  Reader(std::span<const SettingRow> table, const std::string& file_name, int month)
      : table_(table), file_(Quoted(file_name)), month_(month) {}

  // Meaningful only after Read, which sets the flag.
  bool HasClearPassword() const { return has_clear_password_; }

  ~Reader() {
    for (auto& [key, entry] : entries_) WipeSecret(entry.value);
  }

  // The file's text holds the passwords: it is wiped once read, and the only
  // other copies made are the entries, wiped with the reader.
  SettingsReading Read(std::string contents) {
    std::string_view text = contents;
    // The byte order mark would otherwise stick to the first line and hide a section header there.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!IsWellFormedUtf8(text)) {
      Problem("", "O arquivo de configurações " + file_ + " não está codificado em UTF-8.");
    } else {
      Collect(text);
      if (!saw_section_) {
        // Interpret is skipped without the section, so the one real cause is not buried under a
        // missing-key problem for each required key.
        Problem("", "O arquivo de configurações " + file_ + " não tem a seção [update].");
      } else {
        Interpret();
      }
    }
    // Must come after Collect and Interpret, since `text` is a view into this string.
    WipeSecret(contents);
    return std::move(reading_);
  }

 private:
  void Problem(const std::string& key, const std::string& text, bool blocks = true) {
    reading_.problems.push_back({key, text, blocks});
  }

  std::string Missing(const std::string& key) const {
    return "Falta a chave " + key + " no arquivo de configurações " + file_ + ".";
  }

  // A key written without a value is not missing: the message says which.
  std::string MissingOrEmpty(const std::string& key) const {
    return entries_.count(key) != 0 ? Invalid(key, "está vazia") : Missing(key);
  }

  std::string Invalid(const std::string& key, const std::string& why) const {
    return "A chave " + key + " do arquivo de configurações " + file_ + " " + why + ".";
  }

  // Lines outside the section are passed over whatever their form. Inside it, a line that is not
  // blank, a comment or a header must have an equals sign and a known key to become an entry.
  void Collect(std::string_view contents) {
    bool in_section = false;
    int line_number = 0;
    size_t start = 0;
    // The last line needs no newline: `end` is then the size, and `start` moves one past it, which
    // ends the loop.
    while (start <= contents.size()) {
      size_t end = contents.find('\n', start);
      if (end == std::string::npos) end = contents.size();
      const std::string_view line = TrimBlanks(contents.substr(start, end - start));
      start = end + 1;
      ++line_number;
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[' && line.back() == ']') {
        // A header sets the state both ways: another section turns reading off, and a second
        // [update] turns it on again, adding to the same entries.
        in_section = AsciiLower(TrimBlanks(line.substr(1, line.size() - 2))) == kSection;
        saw_section_ = saw_section_ || in_section;
        continue;
      }
      if (!in_section) continue;
      // Only the first equals sign separates, so the padding at the end of a base64 value stays in
      // the value.
      const size_t equals = line.find('=');
      const std::string where =
          "A linha " + std::to_string(line_number) + " do arquivo de configurações " + file_;
      if (equals == std::string::npos) {
        Problem("", where + " não tem a forma Chave=valor.");
        continue;
      }
      const std::string written_key(TrimBlanks(line.substr(0, equals)));
      std::string_view value = TrimBlanks(line.substr(equals + 1));
      // Takes off one pair of quotes, which lets a value keep blanks at its ends. The size test
      // stops a lone quote from counting as both.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      const SettingRow* row = FindSettingRow(table_, written_key);
      if (row == nullptr) {
        // An unknown key is reported but does not block an update.
        Problem(written_key, where + " tem a chave desconhecida " + Shown(written_key) + ".",
                false);
        continue;
      }
      // The table's spelling is the entry's key, so "serverport" and "ServerPort" are seen as the
      // same key.
      const std::string key = row->name;
      // The first value stays and the repeat is a blocking problem, even for a password slot that
      // this month does not use.
      if (entries_.count(key) != 0) {
        Problem(key, "A chave " + key + " aparece mais de uma vez no arquivo de configurações " +
                         file_ + " (linhas " + std::to_string(entries_[key].line) + " e " +
                         std::to_string(line_number) + ").");
        continue;
      }
      entries_[key] = {std::string(value), line_number};
    }
  }

  // For month 4 the slot is 3, so a problem with ServerPassword3 blocks while one with
  // ServerPassword4 does not.
  bool Blocks(const SettingRow& row) const {
    switch (row.stops_update) {
      case StopsUpdate::kYes:
        return true;
      case StopsUpdate::kNo:
        return false;
      case StopsUpdate::kWhenThisMonthsPassword:
        return row.password_slot == PasswordSlotForMonth(month_);
    }
    return true;
  }

  // The value of a key that has one; a missing required key is a problem,
  // a missing optional one keeps its default.
  std::optional<std::string> Text(const SettingRow& row) {
    const std::string key = row.name;
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.value.empty()) {
      if (row.required) Problem(key, MissingOrEmpty(key), Blocks(row));
      return std::nullopt;
    }
    if (HasControlCharacter(found->second.value)) {
      Problem(key, Invalid(key, "tem caracteres de controle"), Blocks(row));
      return std::nullopt;
    }
    return found->second.value;
  }

  void Interpret() {
    for (const SettingRow& row : table_) {
      // A key whose companion is absent or empty gets this one problem, and its value is neither
      // checked nor stored.
      if (row.needs != nullptr && Given(row.name) && !Given(row.needs)) {
        Problem(row.name, Invalid(row.name, std::string("precisa da chave ") + row.needs),
                Blocks(row));
        continue;
      }
      switch (row.kind) {
        case SettingKind::kHostName:
          ReadHostName(row);
          break;
        case SettingKind::kText:
          // The row's member pointer selects the field. When Text returns nothing the field keeps
          // its default, the problem having been recorded there if there was one.
          if (auto text = Text(row)) reading_.settings.*row.text = *text;
          break;
        case SettingKind::kNumber:
          if (auto number = Number(row)) reading_.settings.*row.number = *number;
          break;
        case SettingKind::kOptionalNumber:
          if (auto number = Number(row)) reading_.settings.*row.optional_number = *number;
          break;
        case SettingKind::kPassword:
          ReadPassword(row);
          break;
        case SettingKind::kSigningKey:
          ReadSigningKey(row);
          break;
      }
    }
  }

  void ReadHostName(const SettingRow& row) {
    auto host = Text(row);
    if (!host) return;
    // Only the space needs a test here, because Text has already refused tabs as control
    // characters.
    if (host->find(' ') != std::string::npos) {
      Problem(row.name, Invalid(row.name, "não é um nome de servidor"), Blocks(row));
      return;
    }
    reading_.settings.*row.text = *host;
  }

  bool Given(const char* key) const {
    const auto found = entries_.find(key);
    return found != entries_.end() && !found->second.value.empty();
  }

  // Does not go through Text: an optional number may be absent, but one written with an empty
  // value is a problem.
  std::optional<int> Number(const SettingRow& row) {
    const auto found = entries_.find(row.name);
    if (found == entries_.end()) {
      if (row.required) Problem(row.name, Missing(row.name), Blocks(row));
      return std::nullopt;
    }
    const std::string& text = found->second.value;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole value must be consumed: "21x" parses as 21 but stops before the x, so it is
    // refused. A number too large for int comes back as an error, and 70000 for the port fails the
    // range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        number < row.min || number > row.max) {
      Problem(row.name,
              Invalid(row.name, "deve ser um número de " + std::to_string(row.min) + " a " +
                                    std::to_string(row.max)),
              Blocks(row));
      return std::nullopt;
    }
    return number;
  }

  // Every slot is checked whatever the month. The month decides only whether a problem blocks and
  // whether the message adds that this is the month's password.
  void ReadPassword(const SettingRow& row) {
    const std::string key = row.name;
    const bool needed = row.password_slot == PasswordSlotForMonth(month_);
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.value.empty()) {
      Problem(key, MissingOrEmpty(key) + (needed ? " É a senha deste mês." : ""), Blocks(row));
      return;
    }
    const std::string& stored = found->second.value;
    // Looks at the stored form, since the clear text no longer tells how it was kept. Searching
    // backwards from position 0 makes this a test of the beginning only.
    const bool is_protected = stored.rfind(kProtectedPrefix, 0) == 0;
    auto clear = UnprotectPassword(stored);
    if (!clear) {
      Problem(key, Invalid(key, "não pode ser decifrada neste computador"), Blocks(row));
      return;
    }
    if (HasControlCharacter(*clear)) {
      // This path leaves before the wipe at the end of the method, so it needs its own.
      WipeSecret(*clear);
      Problem(key, Invalid(key, "tem caracteres de controle"), Blocks(row));
      return;
    }
    if (!is_protected) {
      has_clear_password_ = true;
      // The advice is given only where passwords can be protected, and it does not block.
      if (PasswordsCanBeProtected()) {
        Problem(key, Invalid(key, "guarda a senha em claro; proteja-a com \"versao-tool protect\""),
                false);
      }
    }
    // Slots count from 1 and the array from 0.
    reading_.settings.ServerPasswords[row.password_slot - 1] = *clear;
    WipeSecret(*clear);
  }

  // Serves each key row through its member pointer. An optional key that is absent or empty
  // returns here without a problem and leaves its field empty.
  void ReadSigningKey(const SettingRow& row) {
    auto key = Text(row);
    if (!key) return;
    auto der = Base64Decode(*key);
    // The decoded bytes are examined only if decoding succeeded, and both failures give the same
    // message.
    if (!der || !IsP256PublicKey(*der)) {
      Problem(row.name, Invalid(row.name, "não é uma chave pública ECDSA P-256 em base64"),
              Blocks(row));
      return;
    }
    reading_.settings.*row.key = std::move(*der);
  }

  std::span<const SettingRow> table_;
  std::string file_;
  int month_;
  bool saw_section_ = false;
  bool has_clear_password_ = false;
  std::map<std::string, Entry> entries_;
  SettingsReading reading_;
};

}  // namespace

SettingsReading ReadUpdateSettings(const std::string& contents, const std::string& file_name,
                                   int month) {
  return ReadUpdateSettingsByTable(SettingsTable(), contents, file_name, month);
}

// The temporary Reader lives until the result has been made, then its destructor wipes the
// entries.
SettingsReading ReadUpdateSettingsByTable(std::span<const SettingRow> table,
                                          const std::string& contents, const std::string& file_name,
                                          int month) {
  return Reader(table, file_name, month).Read(contents);
}

// A missing file and an unreadable one each return a single blocking problem with default
// settings, so callers handle them like any other problem.
SettingsReading ReadUpdateSettingsFile(const std::string& path, int month) {
  if (!PathExists(path)) {
    SettingsReading reading;
    reading.problems.push_back(
        {"", "O arquivo de configurações " + Quoted(path) + " não foi encontrado.", true});
    return reading;
  }
  std::string contents;
  if (!ReadWholeFile(path, contents)) {
    SettingsReading reading;
    reading.problems.push_back(
        {"", "Não foi possível ler o arquivo de configurações " + Quoted(path) + ".", true});
    return reading;
  }
  // Named, unlike the one in ReadUpdateSettingsByTable, because it is asked about clear passwords
  // after Read.
  Reader reader(SettingsTable(), path, month);
  SettingsReading reading = reader.Read(std::move(contents));
  // One accepted clear password in any slot is enough, and this problem blocks even when that slot
  // is not this month's.
  if (reader.HasClearPassword() && ReadableByOthers(path)) {
    reading.problems.push_back(
        {"",
         "O arquivo de configurações " + Quoted(path) +
             " guarda senhas em claro e pode ser lido por outros usuários; permita a leitura "
             "só ao dono (chmod 600).",
         true});
  }
  return reading;
}

UpdateSettings LoadUpdateSettings(const std::string& path, int month) {
  SettingsReading reading = ReadUpdateSettingsFile(path, month);
  // Problems are in the order found: those of the lines first, then those of the values in table
  // order, and file access last. The ones that do not block are dropped here.
  for (const SettingsProblem& problem : reading.problems) {
    if (problem.blocks_update) throw ESettingsError(problem.text);
  }
  return std::move(reading.settings);
}

}  // namespace versao
