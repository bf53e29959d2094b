// Release signatures: DER ECDSA P-256 over SHA-256 of the signed bytes (a
// file's or a manifest's held in memory), the key a DER SubjectPublicKeyInfo.
#pragma once

#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace versao {

// True when `spki` is a DER SubjectPublicKeyInfo of an ECDSA P-256 key.
bool IsP256PublicKey(const Bytes& spki);

class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;
  // Streams the file through SHA-256 and checks the signature with the key.
  // False for any failure (unreadable file, bad key, malformed signature).
  virtual bool Verify(const std::string& path, const Bytes& der_signature, const Bytes& spki) = 0;
  // The same for bytes held in memory. By default the system's check, which
  // is what a test fake that only stands in for files wants as well.
  virtual bool VerifyBytes(std::string_view bytes, const Bytes& der_signature, const Bytes& spki);
};

SignatureChecker& SystemSignatureChecker();

// The system's half of the check, under SignatureChecker: true when the DER
// signature holds for the SHA-256 digest (kSha256Bytes) with the key. The
// signature and the key are read as strictly on every system, so that one
// passes on all of them or on none. False for any failure.
bool VerifySha256Signature(const Bytes& digest, const Bytes& der_signature, const Bytes& spki);

}  // namespace versao
