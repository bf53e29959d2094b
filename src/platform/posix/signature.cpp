#include "platform/signature.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "platform/ecdsa_der.h"
#include "platform/posix/openssl_key.h"
#include "platform/sha256.h"
#include "platform/signing_key_form.h"

namespace versao {

namespace {

// The key of a DER SubjectPublicKeyInfo that holds a P-256 key in the one
// accepted form and nothing after it, or null. OpenSSL alone would also take
// a compressed point or explicit curve parameters, which CNG refuses.
Pkey P256Key(const Bytes& spki) {
  if (!HasSigningKeyForm(spki)) return nullptr;
  const unsigned char* at = spki.data();
  Pkey key(d2i_PUBKEY(nullptr, &at, static_cast<long>(spki.size())));
  if (!key || at != spki.data() + spki.size() || !IsP256Key(key.get())) return nullptr;
  return key;
}

bool VerifyWithKey(const Bytes& digest, const Bytes& der_signature, EVP_PKEY* key) {
  PkeyContext context(EVP_PKEY_CTX_new(key, nullptr));
  // The digest's algorithm is named, so that OpenSSL checks its length.
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_verify(context.get(), der_signature.data(), der_signature.size(), digest.data(),
                         digest.size()) == 1;
}

}  // namespace

bool IsP256PublicKey(const Bytes& spki) {
  const bool good = P256Key(spki) != nullptr;
  ERR_clear_error();
  return good;
}

bool VerifySha256Signature(const Bytes& digest, const Bytes& der_signature, const Bytes& spki) {
  // The same strict reading as the Windows side, so that a signature passes
  // on both systems or on neither.
  if (digest.size() != kSha256Bytes || !EcdsaSignatureRaw(der_signature)) return false;
  Pkey key = P256Key(spki);
  const bool good = key && VerifyWithKey(digest, der_signature, key.get());
  // A refusal leaves reasons in OpenSSL's queue of this thread; they are not
  // wanted and must not show up in a later, unrelated call.
  ERR_clear_error();
  return good;
}

}  // namespace versao
