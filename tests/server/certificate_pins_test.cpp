/*
 * Two tables check how certificate fingerprints are read. The parser for the settings list takes
 * loose spellings and turns each into 64 lower-case hex digits, while the parser for the manifest
 * takes a single strict spelling and strips its prefix. In both tables an empty optional stands
 * for a refusal, and the formatter is checked as the way back from a bare pin to the manifest's
 * form.
 */
#include "server/certificate_pins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace versao::testing {
namespace {

// The same digest in both cases. Rows written with kUpper still expect kLower, which shows that
// the parser changes the case instead of keeping what was typed.
const std::string kLower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
// What openssl x509 -noout -fingerprint -sha256 prints after "=".
const std::string kOpenssl =
    "9F:86:D0:81:88:4C:7D:65:9A:2F:EA:A0:C5:5A:D0:15:A3:BF:4F:1B:2B:0B:82:2C:D1:5D:6C:15:B0:F0:0A:"
    "08";
// A second well-formed pin, already in lower case, so it must come out unchanged.
const std::string kOther(64, 'e');

// Every written form of a fingerprint becomes the same pin; anything that is
// not quite one is refused whole rather than read as some other pin.
TEST(CertificatePinsTest, ReadsTheSettingsList) {
  using Pins = std::vector<std::string>;
  // With colons a fingerprint is 32 pairs and 31 colons, 95 characters. The row of 95 plain digits
  // shows that the length alone does not make a text the colon form.
  const struct {
    const char* name;
    std::string text;
    // Text without a single pin gives nullopt, not an empty list, so a caller can't mistake it for
    // a list that was read.
    std::optional<Pins> pins;
  } rows[] = {
      {"lower case", kLower, Pins{kLower}},
      {"upper case", kUpper, Pins{kLower}},
      {"as openssl prints it", kOpenssl, Pins{kLower}},
      {"lower case with colons", AsciiLower(kOpenssl), Pins{kLower}},
      {"two apart by a blank", kLower + " " + kOther, Pins{kLower, kOther}},
      {"two apart by a comma", kOpenssl + "," + kOther, Pins{kLower, kOther}},
      {"a comma and blanks", kLower + " , \t" + kOther, Pins{kLower, kOther}},
      {"separators around", ", " + kLower + " ,", Pins{kLower}},
      {"nothing", "", std::nullopt},
      {"separators only", " , ", std::nullopt},
      {"63 digits", kLower.substr(1), std::nullopt},
      {"65 digits", kLower + "0", std::nullopt},
      {"a digit that is not hex", "g" + kLower.substr(1), std::nullopt},
      {"a colon at the end", kOpenssl + ":", std::nullopt},
      {"a colon at the start", ":" + kOpenssl.substr(0, kOpenssl.size() - 1), std::nullopt},
      {"colons in the wrong places", "9F8:" + kOpenssl.substr(4), std::nullopt},
      {"95 digits, the length with colons", std::string(95, 'a'), std::nullopt},
      {"some colons only", "9F:86" + kUpper.substr(4), std::nullopt},
      {"a semicolon for a separator", kLower + ";" + kOther, std::nullopt},
      {"the manifest's form", "sha256:" + kLower, std::nullopt},
      {"one good and one bad", kLower + " " + kLower.substr(1), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The vectors are compared element by element, so the pins must also keep the order they were
    // written in.
    EXPECT_EQ(ParseCertificatePins(row.text), row.pins);
  }
}

// The manifest is signed text with one spelling per pin: the prefix and 64
// lower-case hex digits, nothing else.
TEST(CertificatePinsTest, ReadsOnePinOfTheManifest) {
  const struct {
    std::string field;
    std::optional<std::string> pin;
  } rows[] = {
      {"sha256:" + kLower, kLower},
      {"sha256:" + kUpper, std::nullopt},
      {"sha256:" + kOpenssl, std::nullopt},
      {"SHA256:" + kLower, std::nullopt},
      {"sha1:" + kLower, std::nullopt},
      {kLower, std::nullopt},
      {"sha256:" + kLower.substr(1), std::nullopt},
      {"sha256:" + kLower + "0", std::nullopt},
      {"sha256:", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(ParseManifestPin(row.field), row.pin);
  }
  // Formatting gives back the one field that the table's first row accepts.
  EXPECT_EQ(FormatManifestPin(kLower), "sha256:" + kLower);
}

}  // namespace
}  // namespace versao::testing
