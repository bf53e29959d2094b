// Making release signatures, the maker's side of signature.h: ECDSA P-256
// keys and DER signatures over SHA-256 of a file's or a manifest's bytes, in
// the formats that openssl reads and writes.
#pragma once

#include <string>
#include <string_view>

#include "platform/failures.h"
#include "platform/signature.h"

namespace versao {

// A key that cannot be made, read or used, or a file that cannot be signed.
// The text never holds key material.
class ESigningError : public Exception {
 public:
  using Exception::Exception;
};

struct SigningKeyPair {
  // PEM, PKCS#8 (a "PRIVATE KEY" block), as `openssl genpkey` writes.
  std::string private_key_pem;
  // The DER SubjectPublicKeyInfo that verifies its signatures.
  Bytes public_key_spki;

  SigningKeyPair() = default;
  SigningKeyPair(const SigningKeyPair&) = delete;
  SigningKeyPair& operator=(const SigningKeyPair&) = delete;
  SigningKeyPair(SigningKeyPair&&) = default;
  SigningKeyPair& operator=(SigningKeyPair&&) = default;
  // Wipes the private key text.
  ~SigningKeyPair();
};

// A new ECDSA P-256 key from the system's random source.
SigningKeyPair GenerateSigningKey();

// The DER SubjectPublicKeyInfo of a PEM private key: PKCS#8 ("PRIVATE KEY")
// or SEC1 ("EC PRIVATE KEY", after any "EC PARAMETERS" block, as
// `openssl ecparam -genkey` writes it). Fails for another curve, an
// encrypted key or text that holds no such key.
Bytes PublicKeyOfPrivateKey(const std::string& private_key_pem);

// Signs a SHA-256 digest (kSha256Bytes) with the PEM private key: a DER
// ECDSA-Sig-Value. ECDSA signatures are randomized: two runs give different
// bytes that both verify.
Bytes SignSha256Digest(const std::string& private_key_pem, const Bytes& digest);

// Streams the file at `path` through SHA-256 and signs the digest: what
// `openssl dgst -sha256 -sign` writes for it. Throws ESigningError, or
// ECryptoError when the system's SHA-256 fails.
Bytes SignFile(const std::string& private_key_pem, const std::string& path);

// The same for bytes held in memory, such as a manifest the tool has just
// written.
Bytes SignBytes(const std::string& private_key_pem, std::string_view bytes);

}  // namespace versao
