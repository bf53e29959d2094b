#include "platform/signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/posix/openssl_key.h"
#include "platform/secret.h"

namespace versao {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Keys are never encrypted here; without this callback OpenSSL would prompt
// on the terminal for a pass phrase.
int NoPassPhrase(char*, int, int, void*) {
  return -1;
}

Pkey ReadPrivateKey(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw ESigningError("out of memory reading the private key");
  // Skips blocks of other kinds, such as the "EC PARAMETERS" that
  // `openssl ecparam -genkey` writes first.
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  if (!key) {
    throw ESigningError(
        "no unencrypted private key in PEM form (\"PRIVATE KEY\" or \"EC PRIVATE KEY\")");
  }
  if (!IsP256Key(key.get())) throw ESigningError("the private key is not an ECDSA P-256 key");
  return key;
}

Bytes PublicKeyInfo(EVP_PKEY* key) {
  const int size = i2d_PUBKEY(key, nullptr);
  if (size <= 0) throw ESigningError("cannot encode the public key");
  Bytes spki(static_cast<std::size_t>(size));
  std::uint8_t* out = spki.data();
  i2d_PUBKEY(key, &out);
  return spki;
}

}  // namespace

SigningKeyPair::~SigningKeyPair() {
  WipeSecret(private_key_pem);
}

SigningKeyPair GenerateSigningKey() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw ESigningError("cannot generate an ECDSA P-256 key");
  // The secure-heap BIO clears its buffer when freed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw ESigningError("cannot encode the private key");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  SigningKeyPair pair;
  pair.private_key_pem.assign(data, static_cast<std::size_t>(size));
  pair.public_key_spki = PublicKeyInfo(key.get());
  return pair;
}

Bytes PublicKeyOfPrivateKey(const std::string& private_key_pem) {
  return PublicKeyInfo(ReadPrivateKey(private_key_pem).get());
}

Bytes SignFile(const std::string& private_key_pem, const std::string& path) {
  Pkey key = ReadPrivateKey(private_key_pem);
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw ESigningError("cannot open \"" + path + "\": " + SystemErrorText(errno));
  }
  MdContext context(EVP_MD_CTX_new());
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    throw ESigningError("cannot start the signature");
  }
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
  for (;;) {
    const std::size_t got = std::fread(block.get(), 1, kReadBlock, file.get());
    if (got > 0 && EVP_DigestSignUpdate(context.get(), block.get(), got) != 1) {
      throw ESigningError("cannot hash \"" + path + "\"");
    }
    if (got < kReadBlock) break;
  }
  if (std::ferror(file.get())) {
    throw ESigningError("cannot read \"" + path + "\": " + SystemErrorText(errno));
  }
  std::size_t size = 0;
  if (EVP_DigestSignFinal(context.get(), nullptr, &size) != 1) {
    throw ESigningError("cannot sign \"" + path + "\"");
  }
  Bytes signature(size);
  if (EVP_DigestSignFinal(context.get(), signature.data(), &size) != 1) {
    throw ESigningError("cannot sign \"" + path + "\"");
  }
  signature.resize(size);
  return signature;
}

}  // namespace versao
