/*
 * Checks this program's signatures against the openssl command in both directions: what openssl
 * signs must verify here, and what is signed here must verify there. The fixture runs the commands
 * inside a scratch folder, where keys, signed files and signatures pass between the two sides as
 * files. A key has to be made before anything is signed with its name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/scratch_folder.h"
#include "platform/signature.h"
#include "platform/signing.h"

namespace versao {
namespace {

// Keys and signatures made by the openssl command at test time, exactly as
// the maker's release script makes them.
class OpensslSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without openssl reports a
    // skip and not a failure.
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  }

  void Run(const std::string& command) {
    // ASSERT needs a function returning void, so the helpers that return bytes leave the check to
    // this one.
    ASSERT_EQ(std::system(("cd '" + folder_.Path().string() + "' && " + command).c_str()), 0)
        << command;
  }

  // A key of the curve, its public part as DER SubjectPublicKeyInfo.
  Bytes MakeKey(const std::string& name, const std::string& curve) {
    Run("openssl ecparam -name " + curve + " -genkey -noout -out " + name + ".pem 2>/dev/null");
    Run("openssl pkey -in " + name + ".pem -pubout -outform DER -out " + name + ".der");
    return ReadBytes(name + ".der");
  }

  Bytes Sign(const std::string& key, const std::string& file) {
    Run("openssl dgst -sha256 -sign " + key + ".pem -out " + file + ".sig " + file);
    return ReadBytes(file + ".sig");
  }

  Bytes ReadBytes(const std::string& name) {
    const std::string text = folder_.Read(name);
    return Bytes(text.begin(), text.end());
  }

  testing::ScratchFolder folder_;
  SignatureChecker& checker_ = SystemSignatureChecker();
};

TEST_F(OpensslSignatureTest, ReleaseSignedByOpensslVerifies) {
  const Bytes key = MakeKey("maker", "prime256v1");
  const Bytes other = MakeKey("other", "prime256v1");
  const Bytes p384 = MakeKey("wide", "secp384r1");
  EXPECT_TRUE(IsP256PublicKey(key));
  EXPECT_FALSE(IsP256PublicKey(p384));

  // Five full blocks of 65536 bytes and three bytes more, 327683 in all.
  std::string bytes(5 * 65536 + 3, '\0');
  // The term i * 7 alone would repeat every 256 bytes and make all blocks alike; i / 977 makes
  // them differ, so a block read twice or left out changes the digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 977);
  folder_.Write("kestrunen.exe", bytes);
  const Bytes signature = Sign("maker", "kestrunen.exe");
  const Bytes other_signature = Sign("other", "kestrunen.exe");
  const Bytes p384_signature = Sign("wide", "kestrunen.exe");
  const std::string path = folder_ / "kestrunen.exe";

  EXPECT_TRUE(checker_.Verify(path, signature, key));
  EXPECT_TRUE(checker_.Verify(path, other_signature, other));
  EXPECT_FALSE(checker_.Verify(path, other_signature, key));
  EXPECT_FALSE(checker_.Verify(path, signature, other));
  // The signature does belong to this key; the curve alone is the reason for refusal.
  EXPECT_FALSE(checker_.Verify(path, p384_signature, p384));

  // The last byte of the last, short block.
  bytes.back() ^= 0x01;
  folder_.Write("kestrunen.exe", bytes);
  EXPECT_FALSE(checker_.Verify(path, signature, key));
}

TEST_F(OpensslSignatureTest, EmptyFileVerifies) {
  const Bytes key = MakeKey("maker", "prime256v1");
  folder_.Write("empty.exe", "");
  EXPECT_TRUE(checker_.Verify(folder_ / "empty.exe", Sign("maker", "empty.exe"), key));
}

// A manifest signed in memory carries the signature that openssl checks
// for the same bytes in a file.
TEST_F(OpensslSignatureTest, BytesSignedHereVerifyWithOpenssl) {
  MakeKey("maker", "prime256v1");
  Run("openssl pkey -in maker.pem -pubout -out maker.pub");
  const std::string manifest = "versao-release 1\nserial 42\n";
  folder_.Write("release.manifest", manifest);
  const Bytes signature = SignBytes(folder_.Read("maker.pem"), manifest);
  folder_.Write("release.manifest.sig", std::string(signature.begin(), signature.end()));
  // A signature that does not fit makes openssl exit with a nonzero status, which Run turns into a
  // failure.
  Run("openssl dgst -sha256 -verify maker.pub -signature release.manifest.sig release.manifest"
      " > /dev/null");
}

}  // namespace
}  // namespace versao
