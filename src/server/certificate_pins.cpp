/*
 * Brings certificate fingerprints from the settings and from manifests to one form, 64 lower-case
 * hex digits. The settings' list may vary in case, colons and separators, while a manifest field
 * has to match exactly. One bad entry voids the whole list, so a damaged value is never taken for
 * a shorter list.
 */
#include "server/certificate_pins.h"

#include "platform/text.h"

namespace versao {

namespace {

const char kManifestPinPrefix[] = "sha256:";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLowerHex(std::string_view text) {
  if (text.size() != kPinHexDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One fingerprint of the settings' list: bare, or a colon after every two
// digits but the last two.
std::optional<std::string> SettingsPin(std::string_view text) {
  // 64 + 32 - 1 = 95 characters: 64 digits and the 31 colons between the pairs.
  const bool with_colons = text.size() == kPinHexDigits + kPinHexDigits / 2 - 1;
  if (!with_colons && text.size() != kPinHexDigits) return std::nullopt;
  std::string pin;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // In "AB:CD:EF" the colons stand at 2 and 5, each 2 mod 3; the last index of the long form,
    // 94, is 1 mod 3 and so a digit.
    if (with_colons && at % 3 == 2) {
      if (text[at] != ':') return std::nullopt;
      continue;
    }
    if (!IsHexDigit(text[at])) return std::nullopt;
    pin += text[at];
  }
  return AsciiLower(pin);
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',';
}

}  // namespace

std::optional<std::vector<std::string>> ParseCertificatePins(std::string_view text) {
  std::vector<std::string> pins;
  while (!text.empty()) {
    if (IsSeparator(text.front())) {
      text.remove_prefix(1);
      continue;
    }
    // The first character is no separator here, so `end` reaches at least 1 and the outer loop
    // always moves on.
    std::size_t end = 0;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::optional<std::string> pin = SettingsPin(text.substr(0, end));
    if (!pin) return std::nullopt;
    pins.push_back(std::move(*pin));
    text.remove_prefix(end);
  }
  if (pins.empty()) return std::nullopt;
  return pins;
}

std::optional<std::string> ParseManifestPin(std::string_view field) {
  if (!field.starts_with(kManifestPinPrefix)) return std::nullopt;
  // sizeof counts the closing null, hence the 1 taken off: 7 characters go.
  field.remove_prefix(sizeof(kManifestPinPrefix) - 1);
  if (!IsLowerHex(field)) return std::nullopt;
  return std::string(field);
}

// The pin is not checked here: ParseManifestPin reads the field back only if it is 64 lower-case
// hex digits.
std::string FormatManifestPin(const std::string& pin) {
  return kManifestPinPrefix + pin;
}

}  // namespace versao
