// What the signature check and the maker's signing share of CNG: handles that
// close themselves and the SHA-256 of a file.
#pragma once

// <windows.h> comes first: the CNG header depends on its types.
#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "platform/signature.h"

namespace versao {

inline constexpr ULONG kSha256Bytes = 32;

inline bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// An algorithm provider; get() is null when the system does not offer it.
class CngAlgorithm {
 public:
  explicit CngAlgorithm(const wchar_t* name) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0))) handle_ = nullptr;
  }
  ~CngAlgorithm() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  CngAlgorithm(const CngAlgorithm&) = delete;
  CngAlgorithm& operator=(const CngAlgorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// A key, destroyed with this object: one taken over, or one that a call
// making it fills in through out().
class CngKey {
 public:
  explicit CngKey(BCRYPT_KEY_HANDLE handle = nullptr) : handle_(handle) {}
  ~CngKey() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  CngKey(const CngKey&) = delete;
  CngKey& operator=(const CngKey&) = delete;
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The step at which Sha256OfFile failed.
enum class DigestFailure { kNone, kOpen, kProvider, kStart, kRead, kHash };

struct FileDigest {
  Bytes digest;  // kSha256Bytes bytes when nothing failed
  DigestFailure failure = DigestFailure::kNone;
  DWORD error = 0;  // the system's error code for kOpen and kRead
};

// Streams the file at `path` through SHA-256. The file is opened for reading
// with others allowed to read it too.
FileDigest Sha256OfFile(const std::wstring& path);

}  // namespace versao
