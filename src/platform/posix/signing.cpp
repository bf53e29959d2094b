#include "platform/signing.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/posix/openssl_key.h"
#include "platform/sha256.h"

namespace versao {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// OpenSSL leaves the reasons of a refusal in its queue of this thread; they
// must not show up in a later, unrelated call.
[[noreturn]] void Fail(const std::string& message) {
  ERR_clear_error();
  throw ESigningError(message);
}

// Keys are never encrypted here; without this callback OpenSSL would prompt
// on the terminal for a pass phrase.
int NoPassPhrase(char*, int, int, void*) {
  return -1;
}

Pkey ReadPrivateKey(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) Fail("out of memory reading the private key");
  // Skips blocks of other kinds, such as the "EC PARAMETERS" that
  // `openssl ecparam -genkey` writes first.
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  if (!key) {
    Fail("no unencrypted private key in PEM form (\"PRIVATE KEY\" or \"EC PRIVATE KEY\")");
  }
  if (!IsP256Key(key.get())) Fail("the private key is not an ECDSA P-256 key");
  return key;
}

Bytes PublicKeyInfo(EVP_PKEY* key) {
  const int size = i2d_PUBKEY(key, nullptr);
  if (size <= 0) Fail("cannot encode the public key");
  Bytes spki(static_cast<std::size_t>(size));
  std::uint8_t* out = spki.data();
  i2d_PUBKEY(key, &out);
  return spki;
}

}  // namespace

SigningKeyPair GenerateSigningKey() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("cannot generate an ECDSA P-256 key");
  // The secure-heap BIO clears its buffer when freed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail("cannot encode the private key");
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

Bytes SignSha256Digest(const std::string& private_key_pem, const Bytes& digest) {
  if (digest.size() != kSha256Bytes) throw ESigningError("a SHA-256 digest has 32 bytes");
  Pkey key = ReadPrivateKey(private_key_pem);
  PkeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t size = 0;
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) != 1) {
    Fail("the system cannot make the signature");
  }
  Bytes signature(size);
  if (EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
    Fail("the system cannot make the signature");
  }
  signature.resize(size);
  return signature;
}

}  // namespace versao
