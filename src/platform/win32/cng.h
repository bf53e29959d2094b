// What SHA-256, the signature check and the maker's signing share of CNG:
// handles that close themselves.
#pragma once

// <windows.h> comes first: the CNG header depends on its types.
#include <windows.h>

#include <bcrypt.h>

namespace versao {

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

}  // namespace versao
