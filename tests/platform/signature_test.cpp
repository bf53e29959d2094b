#include "platform/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base64.h"
#include "platform/scratch_folder.h"
#include "platform/signing.h"

namespace versao {
namespace {

// The committed fixtures, beside this source. Under Wine the path has no
// drive and resolves on the current one, which is Z: (the Unix root) when
// the tests start from a Unix folder.
std::string Fixture(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string();
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes FromBase64(const char* text) {
  return Base64Decode(text).value();
}

// Keys of other kinds, in the form a settings file holds them.
const char kP384Key[] =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE0NB4AMhW5m3NgmtyEZNW1G1EX+ssUn9zypRw1PqBtgbwTWyK8ifZ1oAd2DI1"
    "xKC6TcTOvtmvHByNXElLSFWqOXjgeowEpCTnPcJd/GPXo/jDDyVswWMtDwDmG2L4I1SJ";
const char kEd25519Key[] = "MCowBQYDK2VwAyEAeL/3K9c+NDAKUfAii4myX3RgAO8VmLXhjJoNnPpphzE=";

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = ReadBytes(Fixture("test_key.spki.der"));
    signature_ = ReadBytes(Fixture("release.bin.sig"));
    ASSERT_EQ(key_.size(), 91u) << Fixture("test_key.spki.der");
    ASSERT_FALSE(signature_.empty());
  }

  SignatureChecker& checker_ = SystemSignatureChecker();
  Bytes key_;
  Bytes signature_;
};

TEST_F(SignatureTest, KeyKinds) {
  Bytes trailing = key_;
  trailing.push_back(0);
  Bytes cut(key_.begin(), key_.end() - 1);
  struct Row {
    const char* name;
    Bytes spki;
    bool p256;
  } rows[] = {
      {"P-256", key_, true},
      {"P-384", FromBase64(kP384Key), false},
      {"Ed25519", FromBase64(kEd25519Key), false},
      {"byte after the key", trailing, false},
      {"cut short", cut, false},
      {"empty", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsP256PublicKey(row.spki), row.p256);
  }
}

// Signatures that openssl made for the fixture files; one good case, and one
// fault in each of the file, the signature and the key.
TEST_F(SignatureTest, VerifiesOnlyTheSignedBytesWithTheKey) {
  Bytes flipped = signature_;
  flipped[10] ^= 0x01;
  Bytes trailing = signature_;
  trailing.push_back(0);
  Bytes cut(signature_.begin(), signature_.end() - 1);
  struct Row {
    const char* name;
    std::string file;
    Bytes signature;
    Bytes key;
    bool good;
  } rows[] = {
      {"signed file", Fixture("release.bin"), signature_, key_, true},
      {"one letter changed", Fixture("release_tampered.bin"), signature_, key_, false},
      {"signature bit flipped", Fixture("release.bin"), flipped, key_, false},
      {"byte after the signature", Fixture("release.bin"), trailing, key_, false},
      {"signature cut short", Fixture("release.bin"), cut, key_, false},
      {"no signature", Fixture("release.bin"), {}, key_, false},
      {"signature of another file", Fixture("release.bin"),
       ReadBytes(Fixture("release_large.bin.sig")), key_, false},
      {"key of another curve", Fixture("release.bin"), signature_, FromBase64(kP384Key), false},
      {"no key", Fixture("release.bin"), signature_, {}, false},
      {"no file", Fixture("missing.bin"), signature_, key_, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(checker_.Verify(row.file, row.signature, row.key), row.good);
    // The same bytes held in memory, as a fetched manifest is (none for the
    // missing file).
    const Bytes bytes = ReadBytes(row.file);
    const std::string_view held(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(checker_.VerifyBytes(held, row.signature, row.key), row.good);
  }
}

// What the maker signs, a file or a manifest in memory, verifies both ways,
// and only with the signer's key.
TEST_F(SignatureTest, SignedBytesAndFilesVerifyWithTheSignersKeyOnly) {
  const SigningKeyPair signer = GenerateSigningKey();
  const SigningKeyPair other = GenerateSigningKey();
  testing::ScratchFolder folder;
  const std::string manifest = "versao-release 1\nserial 42\n";
  folder.Write("release.manifest", manifest);
  const Bytes of_bytes = SignBytes(signer.private_key_pem, manifest);
  const Bytes of_file = SignFile(signer.private_key_pem, folder / "release.manifest");
  for (const Bytes& signature : {of_bytes, of_file}) {
    EXPECT_TRUE(checker_.VerifyBytes(manifest, signature, signer.public_key_spki));
    EXPECT_TRUE(checker_.Verify(folder / "release.manifest", signature, signer.public_key_spki));
    EXPECT_FALSE(checker_.VerifyBytes(manifest, signature, other.public_key_spki));
    EXPECT_FALSE(
        checker_.VerifyBytes("versao-release 1\nserial 43\n", signature, signer.public_key_spki));
  }
}

// A file of several read blocks, with a short one at the end.
TEST_F(SignatureTest, StreamsAFileOfManyBlocks) {
  testing::ScratchFolder folder;
  std::string bytes(3 * 65536 + 1234, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 31 + i / 251) % 256);
  }
  folder.Write("kestrunen.exe", bytes);
  const Bytes signature = ReadBytes(Fixture("release_large.bin.sig"));
  EXPECT_TRUE(checker_.Verify(folder / "kestrunen.exe", signature, key_));
  // Names match without regard to case here as well.
  EXPECT_TRUE(checker_.Verify(folder / "KESTRUNEN.EXE", signature, key_));
  bytes[2 * 65536] ^= 0x20;
  folder.Write("kestrunen.exe", bytes);
  EXPECT_FALSE(checker_.Verify(folder / "kestrunen.exe", signature, key_));
}

}  // namespace
}  // namespace versao
