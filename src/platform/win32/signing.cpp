/*
 * Makes ECDSA P-256 keys and signs SHA-256 digests through CNG, with private keys going in and out
 * as PEM text. A new key is exported from CNG as a blob, split into its point and private number,
 * and encoded as PEM and SubjectPublicKeyInfo. In the other direction, ReadPrivateKey gets those
 * parts from PEM; the public key is encoded from the point, while signing packs both into a blob
 * for CNG to import. Failed CNG calls end in ESigningError.
 */
#include "platform/signing.h"

#include <algorithm>

#include "platform/ecdsa_der_encode.h"
#include "platform/sha256.h"
#include "platform/win32/cng.h"

namespace versao {

namespace {

// clear() alone would leave the key bytes in memory; SecureZeroMemory is a write that the
// optimizer may not drop.
void Wipe(Bytes& bytes) {
  SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

const char kNoProvider[] = "the system's cryptography provider is not available";

void RequireProvider(const CngAlgorithm& algorithm) {
  if (!algorithm.get()) throw ESigningError(kNoProvider);
}

// CNG's ECCPRIVATEBLOB: the header, then X, Y and d of 32 bytes each.
Bytes PrivateBlob(const P256PrivateKey& key) {
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kP256FieldBytes};
  const auto* start = reinterpret_cast<const std::uint8_t*>(&header);
  Bytes blob(start, start + sizeof header);
  // The point starts with its 0x04 form byte, which CNG's blob has no place for.
  blob.insert(blob.end(), key.point.begin() + 1, key.point.end());
  blob.insert(blob.end(), key.d.begin(), key.d.end());
  return blob;
}

// Crypt32 has no ECC private key encoder under every Windows this runs on
// (nor under Wine), so the DER forms come from ecdsa_der_encode.
P256PrivateKey ReadPrivateKey(const std::string& pem) {
  std::optional<P256PrivateKey> key;
  if (auto der = PemBlock(pem, "PRIVATE KEY")) {
    // The flag tells the PKCS#8 wrapping (true) from the bare SEC1 form (false). The DER is wiped
    // before the check, so a rejected key is cleared too.
    key = ParseP256PrivateKeyDer(*der, true);
    Wipe(*der);
    if (!key) throw ESigningError("the private key is not an ECDSA P-256 key");
  } else if (auto sec1 = PemBlock(pem, "EC PRIVATE KEY")) {
    key = ParseP256PrivateKeyDer(*sec1, false);
    Wipe(*sec1);
    if (!key) throw ESigningError("the private key is not an ECDSA P-256 key");
  } else {
    throw ESigningError(
        "no unencrypted private key in PEM form (\"PRIVATE KEY\" or \"EC PRIVATE KEY\")");
  }
  // CNG takes the public point with the private number and cannot derive it.
  if (key->point.empty()) {
    throw ESigningError(
        "the private key leaves out its public key; rewrite it with \"openssl pkey\"");
  }
  return std::move(*key);
}

}  // namespace

SigningKeyPair GenerateSigningKey() {
  CngAlgorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  RequireProvider(ecdsa);
  CngKey key;
  // CNG lets a generated key be used or exported only after it is finalized.
  if (!Succeeded(BCryptGenerateKeyPair(ecdsa.get(), key.out(), 256, 0)) ||
      !Succeeded(BCryptFinalizeKeyPair(key.get(), 0))) {
    throw ESigningError("cannot generate an ECDSA P-256 key");
  }
  ULONG size = 0;
  if (!Succeeded(
          BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, nullptr, 0, &size, 0))) {
    throw ESigningError("cannot export the new key");
  }
  Bytes blob(size);
  // The size must be the header plus 96 bytes, as the fixed offsets below rely on it: X at 0, Y at
  // 32, d at 64.
  if (!Succeeded(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), size,
                                 &size, 0)) ||
      size != sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kP256FieldBytes) {
    Wipe(blob);
    throw ESigningError("cannot export the new key");
  }
  const std::uint8_t* numbers = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  P256PrivateKey parts;
  // Sized first, then filled: GCC 12 sees a false out-of-bounds copy in an
  // insert after a push_back.
  parts.point.assign(1 + 2 * kP256FieldBytes, 0x04);
  // Copying from the second byte on keeps the 0x04 that marks an uncompressed point.
  std::copy(numbers, numbers + 2 * kP256FieldBytes, parts.point.begin() + 1);
  parts.d.assign(numbers + 2 * kP256FieldBytes, numbers + 3 * kP256FieldBytes);
  Wipe(blob);

  SigningKeyPair pair;
  Bytes der = P256PrivateKeyInfoDer(parts);
  pair.private_key_pem = PemArmor("PRIVATE KEY", der);
  Wipe(der);
  pair.public_key_spki = P256SubjectPublicKeyInfo(parts.point);
  return pair;
}

Bytes PublicKeyOfPrivateKey(const std::string& private_key_pem) {
  return P256SubjectPublicKeyInfo(ReadPrivateKey(private_key_pem).point);
}

Bytes SignSha256Digest(const std::string& private_key_pem, const Bytes& digest) {
  if (digest.size() != kSha256Bytes) throw ESigningError("a SHA-256 digest has 32 bytes");
  const P256PrivateKey parts = ReadPrivateKey(private_key_pem);
  CngAlgorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  RequireProvider(ecdsa);
  CngKey key;
  Bytes blob = PrivateBlob(parts);
  // The status is held back so that the blob is wiped before a failure throws.
  const NTSTATUS imported =
      BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.out(), blob.data(),
                          static_cast<ULONG>(blob.size()), 0);
  Wipe(blob);
  if (!Succeeded(imported)) throw ESigningError("the system does not accept the private key");

  // CNG writes r and s as 32 bytes each, 64 in all; the DER form is built from them.
  Bytes raw(2 * kP256FieldBytes);
  ULONG size = 0;
  if (!Succeeded(BCryptSignHash(key.get(), nullptr, const_cast<UCHAR*>(digest.data()),
                                static_cast<ULONG>(digest.size()), raw.data(),
                                static_cast<ULONG>(raw.size()), &size, 0)) ||
      size != raw.size()) {
    throw ESigningError("the system cannot make the signature");
  }
  return EcdsaSignatureDer(raw);
}

}  // namespace versao
