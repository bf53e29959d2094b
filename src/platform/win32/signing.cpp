#include "platform/signing.h"

// <windows.h> comes first: the CNG header depends on its types.
#include <windows.h>

#include <bcrypt.h>

#include <memory>

#include "platform/ecdsa_der_encode.h"
#include "platform/secret.h"

namespace versao {

namespace {

constexpr DWORD kReadBlock = 64 * 1024;
constexpr std::size_t kDigestBytes = 32;

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

void Wipe(Bytes& bytes) {
  SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) {
      throw ESigningError("the system's cryptography provider is not available");
    }
  }
  ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

class Hash {
 public:
  explicit Hash(const Algorithm& algorithm) {
    if (!Succeeded(BCryptCreateHash(algorithm.get(), &handle_, nullptr, 0, nullptr, 0, 0))) {
      throw ESigningError("cannot start SHA-256");
    }
  }
  ~Hash() { BCryptDestroyHash(handle_); }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

// CNG's ECCPRIVATEBLOB: the header, then X, Y and d of 32 bytes each.
Bytes PrivateBlob(const P256PrivateKey& key) {
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kP256FieldBytes};
  const auto* start = reinterpret_cast<const std::uint8_t*>(&header);
  Bytes blob(start, start + sizeof header);
  blob.insert(blob.end(), key.point.begin() + 1, key.point.end());
  blob.insert(blob.end(), key.d.begin(), key.d.end());
  return blob;
}

// Crypt32 has no ECC private key encoder under every Windows this runs on
// (nor under Wine), so the DER forms come from ecdsa_der_encode.
P256PrivateKey ReadPrivateKey(const std::string& pem) {
  std::optional<P256PrivateKey> key;
  if (auto der = PemBlock(pem, "PRIVATE KEY")) {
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

Bytes DigestOfFile(const std::string& path) {
  std::unique_ptr<void, HandleClose> file(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    throw ESigningError("cannot open \"" + path +
                        "\": " + SystemErrorText(static_cast<int>(GetLastError())));
  }
  Algorithm sha256(BCRYPT_SHA256_ALGORITHM);
  Hash hash(sha256);
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), block.get(), kReadBlock, &got, nullptr)) {
      throw ESigningError("cannot read \"" + path +
                          "\": " + SystemErrorText(static_cast<int>(GetLastError())));
    }
    if (got == 0) break;
    if (!Succeeded(BCryptHashData(hash.get(), block.get(), got, 0))) {
      throw ESigningError("cannot hash \"" + path + "\"");
    }
  }
  Bytes digest(kDigestBytes);
  if (!Succeeded(BCryptFinishHash(hash.get(), digest.data(), kDigestBytes, 0))) {
    throw ESigningError("cannot hash \"" + path + "\"");
  }
  return digest;
}

}  // namespace

SigningKeyPair::~SigningKeyPair() {
  WipeSecret(private_key_pem);
}

SigningKeyPair GenerateSigningKey() {
  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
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
  if (!Succeeded(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), size,
                                 &size, 0)) ||
      size != sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kP256FieldBytes) {
    Wipe(blob);
    throw ESigningError("cannot export the new key");
  }
  const std::uint8_t* numbers = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  P256PrivateKey parts;
  parts.point.push_back(0x04);
  parts.point.insert(parts.point.end(), numbers, numbers + 2 * kP256FieldBytes);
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

Bytes SignFile(const std::string& private_key_pem, const std::string& path) {
  const P256PrivateKey parts = ReadPrivateKey(private_key_pem);
  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
  Bytes blob = PrivateBlob(parts);
  const NTSTATUS imported =
      BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.out(), blob.data(),
                          static_cast<ULONG>(blob.size()), 0);
  Wipe(blob);
  if (!Succeeded(imported)) throw ESigningError("the system does not accept the private key");

  Bytes digest = DigestOfFile(path);
  Bytes raw(2 * kP256FieldBytes);
  ULONG size = 0;
  if (!Succeeded(BCryptSignHash(key.get(), nullptr, digest.data(), kDigestBytes, raw.data(),
                                static_cast<ULONG>(raw.size()), &size, 0)) ||
      size != raw.size()) {
    throw ESigningError("cannot sign \"" + path + "\"");
  }
  return EcdsaSignatureDer(raw);
}

}  // namespace versao
