#include "platform/secret.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base64.h"

namespace versao {
namespace {

// Under Wine DPAPI round-trips but is no secret, so only the round trip and
// the stored form are looked at.
TEST(Dpapi, ProtectedPasswordsRoundTrip) {
  ASSERT_TRUE(PasswordsCanBeProtected());
  for (const std::string& clear :
       std::vector<std::string>{"Senha3#;=", "", "ç ã \xE2\x82\xAC", std::string(300, 'p')}) {
    SCOPED_TRACE(clear);
    const auto stored = ProtectPassword(clear);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->rfind(kProtectedPrefix, 0), 0u);
    EXPECT_EQ(stored->find(clear.empty() ? "\x01" : clear), std::string::npos);
    EXPECT_TRUE(Base64Decode(stored->substr(6)).has_value());
    EXPECT_EQ(UnprotectPassword(*stored), clear);
  }
}

TEST(Dpapi, ClearAndDamagedValues) {
  EXPECT_EQ(UnprotectPassword("Senha3#;="), "Senha3#;=");
  EXPECT_FALSE(UnprotectPassword("dpapi:").has_value());
  EXPECT_FALSE(UnprotectPassword("dpapi:not base64!").has_value());
  // Valid base64 that is no DPAPI blob.
  EXPECT_FALSE(UnprotectPassword("dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+s=").has_value());
  EXPECT_FALSE(ReadableByOthers("C:\\windows\\win.ini"));
}

}  // namespace
}  // namespace versao
