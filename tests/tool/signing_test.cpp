#include "platform/signing.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"

namespace versao {
namespace {

using testing::TempFolder;

Bytes Decoded(const char* base64) {
  auto bytes = Base64Decode(base64);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

bool Verifies(const std::string& path, const Bytes& signature, const Bytes& spki) {
  return SystemSignatureChecker().Verify(path, signature, spki);
}

// More than one read block, so that every block has to reach the hash.
std::string Release() {
  std::string bytes;
  for (int i = 0; bytes.size() < 200 * 1024; ++i) bytes += "MZ block " + std::to_string(i) + "\n";
  return bytes;
}

class Signing : public ::testing::Test {
 protected:
  TempFolder folder_;
};

// A maker's key made by openssl, in either form it writes, signs releases that
// verify with the SigningKey openssl gives for it.
TEST_F(Signing, OpensslKeysSignWhatTheirSigningKeyVerifies) {
  folder_.Write("kestrunen.exe", Release());
  const Bytes spki = Decoded(testing::kSigningKey);
  for (const char* pem : {testing::kPkcs8KeyPem, testing::kSec1KeyPem}) {
    SCOPED_TRACE(pem);
    EXPECT_EQ(PublicKeyOfPrivateKey(pem), spki);
    const Bytes signature = SignFile(pem, folder_ / "kestrunen.exe");
    EXPECT_TRUE(Verifies(folder_ / "kestrunen.exe", signature, spki));
  }
}

TEST_F(Signing, AnOpensslSignatureVerifies) {
  folder_.Write("kestrunen.exe", testing::kSignedText);
  EXPECT_TRUE(Verifies(folder_ / "kestrunen.exe", Decoded(testing::kOpensslSignature),
                       Decoded(testing::kSigningKey)));
}

// Generate, sign, verify; one byte changed anywhere in the file, or another
// key, and the signature no longer holds.
TEST_F(Signing, NewKeysSignAndOnlyTheirSignaturesHold) {
  const SigningKeyPair key = GenerateSigningKey();
  const SigningKeyPair other = GenerateSigningKey();
  EXPECT_EQ(key.private_key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_TRUE(IsP256PublicKey(key.public_key_spki));
  EXPECT_EQ(PublicKeyOfPrivateKey(key.private_key_pem), key.public_key_spki);
  EXPECT_NE(key.public_key_spki, other.public_key_spki);

  std::string release = Release();
  folder_.Write("kestrunen.exe", release);
  const Bytes signature = SignFile(key.private_key_pem, folder_ / "kestrunen.exe");
  EXPECT_TRUE(Verifies(folder_ / "kestrunen.exe", signature, key.public_key_spki));
  EXPECT_FALSE(Verifies(folder_ / "kestrunen.exe", signature, other.public_key_spki));
  const Bytes by_other = SignFile(other.private_key_pem, folder_ / "kestrunen.exe");
  EXPECT_FALSE(Verifies(folder_ / "kestrunen.exe", by_other, key.public_key_spki));

  for (size_t at : {size_t{0}, release.size() / 2, release.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = release;
    changed[at] ^= 0x01;
    folder_.Write("changed.exe", changed);
    EXPECT_FALSE(Verifies(folder_ / "changed.exe", signature, key.public_key_spki));
  }
}

TEST_F(Signing, RefusesKeysItCannotUse) {
  folder_.Write("kestrunen.exe", "MZ");
  struct Row {
    const char* name;
    std::string pem;
  } rows[] = {
      {"P-384", testing::kP384KeyPem},
      {"encrypted", testing::kEncryptedKeyPem},
      {"public key only", "-----BEGIN PUBLIC KEY-----\n" + std::string(testing::kSigningKey) +
                              "\n-----END PUBLIC KEY-----\n"},
      {"not PEM", "ServerHost=ftp.exemplo.com\n"},
      {"empty", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(PublicKeyOfPrivateKey(row.pem), ESigningError);
    EXPECT_THROW(SignFile(row.pem, folder_ / "kestrunen.exe"), ESigningError);
  }
}

TEST_F(Signing, AMissingFileNamesTheFile) {
  try {
    SignFile(testing::kPkcs8KeyPem, folder_ / "missing.exe");
    FAIL() << "signed a missing file";
  } catch (const ESigningError& failure) {
    EXPECT_NE(failure.Message().find("missing.exe"), std::string::npos) << failure.Message();
  }
}

}  // namespace
}  // namespace versao
