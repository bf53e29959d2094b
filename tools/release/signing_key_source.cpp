#include "tools/release/signing_key_source.h"

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/signing_key_form.h"
#include "server/settings/update_settings.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

const char kKeyPrefix[] = "SigningKey=";

}  // namespace

std::optional<Bytes> KeyFromSettings(const std::string& path, std::string& why) {
  SettingsReading reading = ReadUpdateSettingsFile(path, SystemCalendar().LocalMonth());
  if (!reading.settings.SigningKey.empty()) return reading.settings.SigningKey;
  for (const SettingsProblem& problem : reading.problems) {
    if (problem.key == "SigningKey") {
      why = problem.text + "; " + kSigningKeyFormAdvice;
      return std::nullopt;
    }
  }
  why = reading.problems.empty() ? "no SigningKey in " + Quoted(path) : reading.problems[0].text;
  return std::nullopt;
}

std::optional<Bytes> KeyFromText(std::string text) {
  if (text.rfind(kKeyPrefix, 0) == 0) text.erase(0, sizeof kKeyPrefix - 1);
  auto der = Base64Decode(text);
  if (!der || !IsP256PublicKey(*der)) return std::nullopt;
  return der;
}

}  // namespace versao
