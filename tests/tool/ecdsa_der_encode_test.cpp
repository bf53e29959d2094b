#include "platform/ecdsa_der_encode.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "tool/fixture_keys.h"

namespace versao {
namespace {

using testing::kPkcs8KeyPem;
using testing::kSec1KeyPem;

Bytes Field(std::initializer_list<std::uint8_t> head, std::uint8_t fill) {
  Bytes field(head);
  field.resize(kP256FieldBytes, fill);
  return field;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Decoded(const char* base64) {
  auto bytes = Base64Decode(base64);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// DER INTEGERs are minimal and non-negative: each row is r, and the INTEGER
// that must stand for it (s is kept fixed and plain).
TEST(EcdsaSignatureDer, EncodesEachNumberAsAMinimalPositiveInteger) {
  const Bytes s = Field({0x11}, 0x22);
  const Bytes s_integer = Concat({0x02, 0x20}, s);
  struct Row {
    const char* name;
    Bytes r;
    Bytes r_integer;
  } rows[] = {
      {"plain", Field({0x12}, 0x34), Concat({0x02, 0x20}, Field({0x12}, 0x34))},
      {"top bit set gets a zero byte", Field({0x80}, 0x01),
       Concat({0x02, 0x21, 0x00}, Field({0x80}, 0x01))},
      {"leading zeros dropped", Field({0x00, 0x00, 0x7F}, 0x05),
       Concat({0x02, 0x1E, 0x7F}, Bytes(29, 0x05))},
      {"leading zero kept before a top bit", Field({0x00, 0x90}, 0x05),
       Concat({0x02, 0x20, 0x00, 0x90}, Bytes(30, 0x05))},
      {"zero", Bytes(32, 0x00), {0x02, 0x01, 0x00}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes body = Concat(row.r_integer, s_integer);
    const Bytes expected = Concat({0x30, static_cast<std::uint8_t>(body.size())}, body);
    EXPECT_EQ(EcdsaSignatureDer(Concat(row.r, s)), expected);
  }
}

TEST(EcdsaSignatureDer, RefusesAnythingButSixtyFourBytes) {
  EXPECT_TRUE(EcdsaSignatureDer(Bytes(63, 1)).empty());
  EXPECT_TRUE(EcdsaSignatureDer(Bytes(65, 1)).empty());
}

// An openssl key read into its numbers and written back gives openssl's
// bytes, so either tool reads the other's key files.
TEST(P256KeyDer, RoundTripsAnOpensslKeyByteForByte) {
  const auto der = PemBlock(kPkcs8KeyPem, "PRIVATE KEY");
  ASSERT_TRUE(der.has_value());
  const auto key = ParseP256PrivateKeyDer(*der, true);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->d.size(), kP256FieldBytes);
  EXPECT_EQ(P256PrivateKeyInfoDer(*key), *der);
  EXPECT_EQ(PemArmor("PRIVATE KEY", P256PrivateKeyInfoDer(*key)), kPkcs8KeyPem);
  EXPECT_EQ(P256SubjectPublicKeyInfo(key->point), Decoded(testing::kSigningKey));
}

// `openssl ecparam -genkey` writes SEC1 after a parameters block.
TEST(P256KeyDer, ReadsTheSec1FormToTheSameNumbers) {
  const auto pkcs8 = ParseP256PrivateKeyDer(*PemBlock(kPkcs8KeyPem, "PRIVATE KEY"), true);
  const auto sec1_der = PemBlock(kSec1KeyPem, "EC PRIVATE KEY");
  ASSERT_TRUE(sec1_der.has_value());
  const auto sec1 = ParseP256PrivateKeyDer(*sec1_der, false);
  ASSERT_TRUE(pkcs8 && sec1);
  EXPECT_EQ(sec1->d, pkcs8->d);
  EXPECT_EQ(sec1->point, pkcs8->point);

  const auto bare =
      ParseP256PrivateKeyDer(*PemBlock(testing::kSec1KeyWithoutPointPem, "EC PRIVATE KEY"), false);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->d, pkcs8->d);
  EXPECT_TRUE(bare->point.empty());
}

TEST(P256KeyDer, RefusesOtherCurvesAndBrokenDer) {
  EXPECT_FALSE(ParseP256PrivateKeyDer(*PemBlock(testing::kP384KeyPem, "PRIVATE KEY"), true));
  const Bytes der = *PemBlock(kPkcs8KeyPem, "PRIVATE KEY");
  // The SEC1 reader does not take PKCS#8, nor the other way round.
  EXPECT_FALSE(ParseP256PrivateKeyDer(der, false));
  EXPECT_FALSE(ParseP256PrivateKeyDer(*PemBlock(kSec1KeyPem, "EC PRIVATE KEY"), true));
  for (size_t size = 0; size < der.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(ParseP256PrivateKeyDer(Bytes(der.begin(), der.begin() + size), true));
  }
  Bytes trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(ParseP256PrivateKeyDer(trailing, true));
}

TEST(PemBlock, FindsOnlyTheBlockWithItsLabel) {
  EXPECT_FALSE(PemBlock(kSec1KeyPem, "PRIVATE KEY"));
  EXPECT_FALSE(PemBlock(testing::kEncryptedKeyPem, "PRIVATE KEY"));
  EXPECT_EQ(PemBlock(kSec1KeyPem, "EC PARAMETERS"),
            (Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
  EXPECT_FALSE(PemBlock("-----BEGIN PRIVATE KEY-----\nAAAA\n", "PRIVATE KEY"));
  // The old encrypted form announces itself in headers inside the block.
  EXPECT_FALSE(
      PemBlock("-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nAAAA\n"
               "-----END EC PRIVATE KEY-----\n",
               "EC PRIVATE KEY"));
  // Windows line endings are blanks like any other.
  EXPECT_EQ(PemBlock("-----BEGIN X-----\r\nAAEC\r\n-----END X-----\r\n", "X"),
            (Bytes{0x00, 0x01, 0x02}));
}

}  // namespace
}  // namespace versao
