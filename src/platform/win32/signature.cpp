#include "platform/signature.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <wincrypt.h>

#include <cstring>
#include <optional>

#include "platform/ecdsa_der.h"
#include "platform/sha256.h"
#include "platform/signing_key_form.h"
#include "platform/win32/cng.h"

namespace versao {

namespace {

constexpr std::size_t kCoordinateBytes = 32;
constexpr std::size_t kPointBytes = 1 + 2 * kCoordinateBytes;

// The DER parameters of an id-ecPublicKey key on P-256: OBJECT IDENTIFIER
// 1.2.840.10045.3.1.7 (prime256v1).
constexpr std::uint8_t kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x03, 0x01, 0x07};

// The length that the outer DER header gives the element, header included;
// 0 when the header is broken.
std::size_t OuterElementSize(const Bytes& der) {
  if (der.size() < 2) return 0;
  const std::uint8_t first = der[1];
  if (first < 0x80) return 2 + first;
  const std::size_t count = first & 0x7F;
  if (count == 0 || count > 2 || der.size() < 2 + count) return 0;
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size = (size << 8) | der[2 + i];
  return 2 + count + size;
}

// The uncompressed point (0x04 || X || Y) of a DER SubjectPublicKeyInfo that
// holds a P-256 key and nothing after it.
std::optional<Bytes> P256Point(const Bytes& spki) {
  // The decoder stops at the end of the first element; bytes after it would
  // go unnoticed. It also reads BER length forms that the Linux build does
  // not take: one form for both.
  if (!HasSigningKeyForm(spki) || OuterElementSize(spki) != spki.size()) return std::nullopt;
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki.data(),
                           static_cast<DWORD>(spki.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                           &info_size)) {
    return std::nullopt;
  }
  std::optional<Bytes> point;
  const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info->Algorithm;
  const CRYPT_BIT_BLOB& key = info->PublicKey;
  if (algorithm.pszObjId != nullptr && std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
      algorithm.Parameters.cbData == sizeof kP256Parameters &&
      std::memcmp(algorithm.Parameters.pbData, kP256Parameters, sizeof kP256Parameters) == 0 &&
      key.cUnusedBits == 0 && key.cbData == kPointBytes && key.pbData[0] == 0x04) {
    point = Bytes(key.pbData, key.pbData + key.cbData);
  }
  LocalFree(info);
  return point;
}

// The point (0x04 || X || Y) as a CNG key, in CNG's ECCPUBLICBLOB: the
// header, then X and Y of 32 bytes each. Null when CNG does not take it.
BCRYPT_KEY_HANDLE ImportedPublicKey(const CngAlgorithm& ecdsa, const Bytes& point) {
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB));
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinateBytes};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), point.begin() + 1, point.end());
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!ecdsa.get() ||
      !Succeeded(BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                     static_cast<ULONG>(blob.size()), 0))) {
    return nullptr;
  }
  return key;
}

}  // namespace

// The key must also be one that CNG takes: a point on the curve.
bool IsP256PublicKey(const Bytes& spki) {
  std::optional<Bytes> point = P256Point(spki);
  if (!point) return false;
  CngAlgorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  return CngKey(ImportedPublicKey(ecdsa, *point)).get() != nullptr;
}

bool VerifySha256Signature(const Bytes& digest, const Bytes& der_signature, const Bytes& spki) {
  // CNG takes r||s; the DER form is read here, strictly, before any work.
  std::optional<Bytes> raw = EcdsaSignatureRaw(der_signature);
  std::optional<Bytes> point = P256Point(spki);
  if (digest.size() != kSha256Bytes || !raw || !point) return false;
  CngAlgorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  CngKey key(ImportedPublicKey(ecdsa, *point));
  return key.get() &&
         Succeeded(BCryptVerifySignature(key.get(), nullptr, const_cast<UCHAR*>(digest.data()),
                                         static_cast<ULONG>(digest.size()), raw->data(),
                                         static_cast<ULONG>(raw->size()), 0));
}

}  // namespace versao
