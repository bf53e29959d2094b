// A settings file is edited by hand at the installation. Whatever it holds,
// every problem names the file and is valid UTF-8, no problem text depends on
// a password's value (it is read again with every password changed, and the
// problems must not change), and settings without a blocking problem are
// complete.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"

namespace versao {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsIniBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsIniBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsIniBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsPasswordKey(std::string_view key) {
  constexpr std::string_view kStem = "serverpassword";
  if (key.size() != kStem.size() + 1 || key.back() < '1' || key.back() > '8') return false;
  for (std::size_t i = 0; i < kStem.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kStem[i]) return false;
  }
  return true;
}

// Every letter becomes a digit and every digit an upper-case letter, so the
// value changes while everything the reader judges it by stays: empty or
// not, quoted or not, control characters, valid UTF-8, the "dpapi:" prefix
// (kept, and never made, since no lower-case letter is written).
void ChangeValue(std::string& contents, std::size_t from, std::size_t end) {
  while (from < end && IsIniBlank(contents[from])) ++from;
  if (from < end && contents[from] == '"') ++from;
  if (contents.compare(from, 6, "dpapi:") == 0) from += 6;
  for (std::size_t i = from; i < end; ++i) {
    char& c = contents[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      c = static_cast<char>('0' + c % 10);
    } else if (c >= '0' && c <= '9') {
      c = static_cast<char>('A' + (c - '0'));
    }
  }
}

std::string ChangePasswords(std::string contents) {
  std::size_t start = contents.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string_view line = Trim(std::string_view(contents).substr(start, end - start));
    const std::size_t equals = line.find('=');
    if (!line.empty() && line[0] != ';' && line[0] != '#' && line[0] != '[' &&
        equals != std::string_view::npos && IsPasswordKey(Trim(line.substr(0, equals)))) {
      ChangeValue(contents, static_cast<std::size_t>(line.data() - contents.data()) + equals + 1,
                  end);
    }
    start = end + 1;
  }
  return contents;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t extra = lead < 0x80                    ? 0
                              : lead >= 0xC2 && lead <= 0xDF ? 1
                              : lead >= 0xE0 && lead <= 0xEF ? 2
                              : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                             : 4;
    if (extra == 4 || text.size() - at <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((static_cast<std::uint8_t>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += extra + 1;
  }
  return true;
}

bool HasControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace
}  // namespace versao

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::string contents(AsText(data, size));

  // The month only decides which password an update needs (any value outside
  // 1 to 11 takes slot 1); the input's length picks it.
  const int month = static_cast<int>(size % 13);
  const SettingsReading reading = ReadUpdateSettings(contents, kSettingsFileName, month);
  bool blocked = false;
  for (const SettingsProblem& problem : reading.problems) {
    FuzzCheck(problem.text.find("\"versao.ini\"") != std::string::npos, "a problem names the file");
    FuzzCheck(IsValidUtf8(problem.text), "a problem is valid UTF-8");
    // Problems are printed by "versao-tool check" and shown in boxes.
    FuzzCheck(!HasControl(problem.text), "a problem holds no control characters");
    blocked = blocked || problem.blocks_update;
  }
  if (!blocked) {
    const UpdateSettings& settings = reading.settings;
    FuzzCheck(!settings.ServerHost.empty() && !HasControl(settings.ServerHost) &&
                  settings.ServerHost.find(' ') == std::string::npos,
              "usable settings have a host name");
    FuzzCheck(settings.ServerPort >= 1 && settings.ServerPort <= 65535,
              "usable settings have a port");
    FuzzCheck(!settings.ServerUserName.empty() && !settings.RemoteSiteFolder.empty() &&
                  !settings.SupportContact.empty() && !settings.SigningKey.empty(),
              "usable settings are complete");
    const std::string& password = settings.ServerPasswords[PasswordSlotForMonth(month) - 1];
    FuzzCheck(!password.empty() && !HasControl(password),
              "usable settings have the month's password");
  }

  const SettingsReading changed =
      ReadUpdateSettings(ChangePasswords(contents), kSettingsFileName, month);
  FuzzCheck(changed.problems.size() == reading.problems.size(),
            "the passwords' values do not change which problems there are");
  for (std::size_t i = 0; i < reading.problems.size(); ++i) {
    const SettingsProblem& before = reading.problems[i];
    const SettingsProblem& after = changed.problems[i];
    FuzzCheck(before.key == after.key && before.blocks_update == after.blocks_update,
              "the passwords' values do not change which problems there are");
    FuzzCheck(before.text == after.text, "no problem text shows a password");
  }
  return 0;
}
