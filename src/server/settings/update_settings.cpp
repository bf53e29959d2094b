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
#include "server/settings/update_account.h"

namespace versao {

namespace {

const char* const kSection = "update";

std::string Quoted(const std::string& file_name) {
  return "\"" + file_name + "\"";
}

// A value that goes into an FTP command or a box must not carry line breaks
// or other control characters: they would end the command early.
bool HasControlCharacter(const std::string& text) {
  for (char c : text) {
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

struct Entry {
  std::string value;
  int line = 0;
};

class Reader {
 public:
  Reader(const std::string& file_name, int month) : file_(Quoted(file_name)), month_(month) {}

  bool HasClearPassword() const { return has_clear_password_; }

  ~Reader() {
    for (auto& [key, entry] : entries_) WipeSecret(entry.value);
  }

  // The file's text holds the passwords: it is wiped once read, and the only
  // other copies made are the entries, wiped with the reader.
  SettingsReading Read(std::string contents) {
    std::string_view text = contents;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!IsWellFormedUtf8(text)) {
      Problem("", "O arquivo de configurações " + file_ + " não está codificado em UTF-8.");
    } else {
      Collect(text);
      if (!saw_section_) {
        Problem("", "O arquivo de configurações " + file_ + " não tem a seção [update].");
      } else {
        Interpret();
      }
    }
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

  void Collect(std::string_view contents) {
    static const char* const kKeys[] = {"ServerHost",      "ServerPort",      "ServerUserName",
                                        "ServerPassword1", "ServerPassword2", "ServerPassword3",
                                        "ServerPassword4", "ServerPassword5", "ServerPassword6",
                                        "ServerPassword7", "ServerPassword8", "RemoteSiteFolder",
                                        "SupportContact",  "SigningKey"};
    bool in_section = false;
    int line_number = 0;
    size_t start = 0;
    while (start <= contents.size()) {
      size_t end = contents.find('\n', start);
      if (end == std::string::npos) end = contents.size();
      const std::string_view line = TrimBlanks(contents.substr(start, end - start));
      start = end + 1;
      ++line_number;
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[' && line.back() == ']') {
        in_section = AsciiLower(TrimBlanks(line.substr(1, line.size() - 2))) == kSection;
        saw_section_ = saw_section_ || in_section;
        continue;
      }
      if (!in_section) continue;
      const size_t equals = line.find('=');
      const std::string where =
          "A linha " + std::to_string(line_number) + " do arquivo de configurações " + file_;
      if (equals == std::string::npos) {
        Problem("", where + " não tem a forma Chave=valor.");
        continue;
      }
      const std::string written_key(TrimBlanks(line.substr(0, equals)));
      std::string_view value = TrimBlanks(line.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      std::string key;
      for (const char* known : kKeys) {
        if (AsciiLower(known) == AsciiLower(written_key)) key = known;
      }
      if (key.empty()) {
        Problem(written_key, where + " tem a chave desconhecida " + Shown(written_key) + ".",
                false);
        continue;
      }
      if (entries_.count(key) != 0) {
        Problem(key, "A chave " + key + " aparece mais de uma vez no arquivo de configurações " +
                         file_ + " (linhas " + std::to_string(entries_[key].line) + " e " +
                         std::to_string(line_number) + ").");
        continue;
      }
      entries_[key] = {std::string(value), line_number};
    }
  }

  std::optional<std::string> Text(const std::string& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.value.empty()) {
      Problem(key, MissingOrEmpty(key));
      return std::nullopt;
    }
    if (HasControlCharacter(found->second.value)) {
      Problem(key, Invalid(key, "tem caracteres de controle"));
      return std::nullopt;
    }
    return found->second.value;
  }

  void Interpret() {
    UpdateSettings& settings = reading_.settings;
    if (auto host = Text("ServerHost")) {
      if (host->find(' ') != std::string::npos) {
        Problem("ServerHost", Invalid("ServerHost", "não é um nome de servidor"));
      } else {
        settings.ServerHost = *host;
      }
    }
    ReadPort(settings);
    if (auto user = Text("ServerUserName")) settings.ServerUserName = *user;
    ReadPasswords(settings);
    if (auto folder = Text("RemoteSiteFolder")) settings.RemoteSiteFolder = *folder;
    if (auto contact = Text("SupportContact")) settings.SupportContact = *contact;
    if (auto key = Text("SigningKey")) {
      auto der = Base64Decode(*key);
      if (!der || !IsP256PublicKey(*der)) {
        Problem("SigningKey",
                Invalid("SigningKey", "não é uma chave pública ECDSA P-256 em base64"));
      } else {
        settings.SigningKey = std::move(*der);
      }
    }
  }

  void ReadPort(UpdateSettings& settings) {
    const auto found = entries_.find("ServerPort");
    if (found == entries_.end()) return;
    const std::string& text = found->second.value;
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
        port > 65535) {
      Problem("ServerPort", Invalid("ServerPort", "deve ser um número de 1 a 65535"));
      return;
    }
    settings.ServerPort = port;
  }

  void ReadPasswords(UpdateSettings& settings) {
    const int needed_slot = PasswordSlotForMonth(month_);
    for (int slot = 1; slot <= 8; ++slot) {
      const std::string key = "ServerPassword" + std::to_string(slot);
      const bool needed = slot == needed_slot;
      const auto found = entries_.find(key);
      if (found == entries_.end() || found->second.value.empty()) {
        Problem(key, MissingOrEmpty(key) + (needed ? " É a senha deste mês." : ""), needed);
        continue;
      }
      const std::string& stored = found->second.value;
      const bool is_protected = stored.rfind(kProtectedPrefix, 0) == 0;
      auto clear = UnprotectPassword(stored);
      if (!clear) {
        Problem(key, Invalid(key, "não pode ser decifrada neste computador"), needed);
        continue;
      }
      if (HasControlCharacter(*clear)) {
        WipeSecret(*clear);
        Problem(key, Invalid(key, "tem caracteres de controle"), needed);
        continue;
      }
      if (!is_protected) {
        has_clear_password_ = true;
        if (PasswordsCanBeProtected()) {
          Problem(key,
                  Invalid(key, "guarda a senha em claro; proteja-a com \"versao-tool protect\""),
                  false);
        }
      }
      settings.ServerPasswords[slot - 1] = *clear;
      WipeSecret(*clear);
    }
  }

  std::string file_;
  int month_;
  bool saw_section_ = false;
  bool has_clear_password_ = false;
  std::map<std::string, Entry> entries_;
  SettingsReading reading_;
};

}  // namespace

UpdateSettings::~UpdateSettings() {
  for (auto& password : ServerPasswords) WipeSecret(password);
}

// A moved short string keeps its characters in the object it left, so the
// passwords are copied and the source's wiped instead.
UpdateSettings::UpdateSettings(UpdateSettings&& other) {
  *this = std::move(other);
}

UpdateSettings& UpdateSettings::operator=(UpdateSettings&& other) {
  if (this == &other) return *this;
  ServerHost = std::move(other.ServerHost);
  ServerPort = other.ServerPort;
  ServerUserName = std::move(other.ServerUserName);
  for (std::size_t slot = 0; slot < ServerPasswords.size(); ++slot) {
    WipeSecret(ServerPasswords[slot]);
    ServerPasswords[slot] = other.ServerPasswords[slot];
    WipeSecret(other.ServerPasswords[slot]);
  }
  RemoteSiteFolder = std::move(other.RemoteSiteFolder);
  SupportContact = std::move(other.SupportContact);
  SigningKey = std::move(other.SigningKey);
  return *this;
}

SettingsReading ReadUpdateSettings(const std::string& contents, const std::string& file_name,
                                   int month) {
  return Reader(file_name, month).Read(contents);
}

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
  Reader reader(path, month);
  SettingsReading reading = reader.Read(std::move(contents));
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
  for (const SettingsProblem& problem : reading.problems) {
    if (problem.blocks_update) throw ESettingsError(problem.text);
  }
  return std::move(reading.settings);
}

}  // namespace versao
