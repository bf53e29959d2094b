/*
 * Computes a file's SHA-256 with CNG, reporting which step failed in the returned FileDigest
 * instead of throwing. The file, provider and hash handles belong to local objects, so each early
 * return closes what was opened so far.
 */
#include "platform/win32/cng.h"

#include <memory>

namespace versao {

namespace {

// The file goes through the digest in blocks: an executable is never held
// whole in memory.
constexpr DWORD kReadBlock = 64 * 1024;

class CngHash {
 public:
  explicit CngHash(const CngAlgorithm& sha256) {
    if (!sha256.get() ||
        !Succeeded(BCryptCreateHash(sha256.get(), &handle_, nullptr, 0, nullptr, 0, 0))) {
      // Null marks the failure for the caller's get() test and keeps the destructor from
      // destroying a hash that was not created.
      handle_ = nullptr;
    }
  }
  ~CngHash() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// The error stays 0 for the CNG steps; only a failed open or read passes a Windows error code.
FileDigest Failed(DigestFailure failure, DWORD error = 0) {
  FileDigest result;
  result.failure = failure;
  result.error = error;
  return result;
}

}  // namespace

FileDigest Sha256OfFile(const std::wstring& path) {
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return Failed(DigestFailure::kOpen, GetLastError());
  // Wrapped only after the test above, because INVALID_HANDLE_VALUE is not null and the deleter
  // would try to close it.
  std::unique_ptr<void, HandleClose> file(opened);
  CngAlgorithm sha256(BCRYPT_SHA256_ALGORITHM);
  if (!sha256.get()) return Failed(DigestFailure::kProvider);
  // Declared after the provider so that it is destroyed before it.
  CngHash hash(sha256);
  if (!hash.get()) return Failed(DigestFailure::kStart);
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), block.get(), kReadBlock, &got, nullptr)) {
      return Failed(DigestFailure::kRead, GetLastError());
    }
    // A successful read of zero bytes is the end of the file; an empty file stops here at once and
    // gets the digest of an empty message.
    if (got == 0) break;
    if (!Succeeded(BCryptHashData(hash.get(), block.get(), got, 0))) {
      return Failed(DigestFailure::kHash);
    }
  }
  FileDigest result;
  result.digest.resize(kSha256Bytes);
  if (!Succeeded(BCryptFinishHash(hash.get(), result.digest.data(), kSha256Bytes, 0))) {
    return Failed(DigestFailure::kHash);
  }
  return result;
}

}  // namespace versao
