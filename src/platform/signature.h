// Release signatures: DER ECDSA P-256 over SHA-256 of the file's bytes, the
// key a DER SubjectPublicKeyInfo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace versao {

using Bytes = std::vector<std::uint8_t>;

// True when `spki` is a DER SubjectPublicKeyInfo of an ECDSA P-256 key.
bool IsP256PublicKey(const Bytes& spki);

class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;
  // Streams the file through SHA-256 and checks the signature with the key.
  // False for any failure (unreadable file, bad key, malformed signature).
  virtual bool Verify(const std::string& path, const Bytes& der_signature, const Bytes& spki) = 0;
};

SignatureChecker& SystemSignatureChecker();

}  // namespace versao
