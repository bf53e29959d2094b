// The pins of a server's certificate: the SHA-256 of its DER leaf
// certificate, the only trust decision of an encrypted connection. A pin is
// kept as 64 lower-case hex digits, whichever of its written forms it came
// from, so that two forms of one fingerprint compare equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace versao {

inline constexpr std::size_t kPinHexDigits = 64;

// The pins of a list as versao.ini's ServerCertificatePins writes it: one or
// more fingerprints apart by blanks or commas, each 64 hex digits of any
// case, either bare or with a colon between every two digits (what `openssl
// x509 -noout -fingerprint -sha256` prints). Nothing when the list holds no
// pin or anything that is not one of these forms; colons elsewhere would not
// come from any tool, and are taken for a damaged value.
std::optional<std::vector<std::string>> ParseCertificatePins(std::string_view text);

// The pin of one "sha256:HEX" field of a manifest's server line, or nothing.
// HEX is exactly 64 lower-case hex digits, as every hash of the manifest is:
// a signed text has one spelling for each pin.
std::optional<std::string> ParseManifestPin(std::string_view field);

// The field that ParseManifestPin reads back as `pin`.
std::string FormatManifestPin(const std::string& pin);

}  // namespace versao
