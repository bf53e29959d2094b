// DER forms of ECDSA P-256 signatures and keys for backends whose system API
// speaks raw numbers (CNG gives r||s and X, Y, d), and the PEM armor around
// them. The forms are those openssl writes, so either side reads the other's.
#pragma once

#include <optional>
#include <string>

#include "platform/signature.h"

namespace versao {

inline constexpr std::size_t kP256FieldBytes = 32;

// Raw r||s (64 bytes) to a DER ECDSA-Sig-Value; empty when not 64 bytes.
Bytes EcdsaSignatureDer(const Bytes& r_and_s);

// The SubjectPublicKeyInfo of an uncompressed P-256 point (0x04 || X || Y).
Bytes P256SubjectPublicKeyInfo(const Bytes& point);

// A P-256 private key as its numbers. `point` is empty when the key's DER
// form left it out.
struct P256PrivateKey {
  Bytes d;      // 32 bytes, big-endian
  Bytes point;  // 0x04 || X || Y, or empty
  P256PrivateKey() = default;
  P256PrivateKey(const P256PrivateKey&) = delete;
  P256PrivateKey& operator=(const P256PrivateKey&) = delete;
  P256PrivateKey(P256PrivateKey&&) = default;
  P256PrivateKey& operator=(P256PrivateKey&&) = default;
  // Wipes d.
  ~P256PrivateKey();
};

// PKCS#8 PrivateKeyInfo around a SEC1 ECPrivateKey holding d and the point,
// byte for byte what `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256 -outform DER` gives for the same key.
Bytes P256PrivateKeyInfoDer(const P256PrivateKey& key);

// Reads a PKCS#8 PrivateKeyInfo (`pkcs8`) or a SEC1 ECPrivateKey of a P-256
// key; nothing for another curve or malformed DER.
std::optional<P256PrivateKey> ParseP256PrivateKeyDer(const Bytes& der, bool pkcs8);

// "-----BEGIN label-----", the base64 in lines of 64, "-----END label-----".
std::string PemArmor(const std::string& label, const Bytes& der);

// The bytes of the first block with this label; nothing when there is none or
// its base64 is broken.
std::optional<Bytes> PemBlock(const std::string& text, const std::string& label);

}  // namespace versao
