#include "platform/sha256.h"

#include <algorithm>

#include "platform/failures.h"
#include "platform/win32/cng.h"

namespace versao {

namespace {

[[noreturn]] void Fail(const char* step) {
  throw ECryptoError(std::string("SHA-256 failed: cannot ") + step);
}

// BCryptHashData counts in ULONG: a larger piece goes in several calls.
constexpr std::size_t kLargestPiece = 1 << 30;

}  // namespace

struct Sha256::State {
  CngAlgorithm provider{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_HASH_HANDLE hash = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

void Sha256::StateDelete::operator()(State* state) const {
  delete state;
}

Sha256::State* Sha256::SystemStart() {
  auto state = std::make_unique<State>();
  // Null for the hash object: the system allocates it (Windows 7 and later).
  if (!state->provider.get() || !Succeeded(BCryptCreateHash(state->provider.get(), &state->hash,
                                                            nullptr, 0, nullptr, 0, 0))) {
    state->hash = nullptr;
    Fail("start");
  }
  return state.release();
}

void Sha256::SystemUpdate(State& state, const void* data, std::size_t size) {
  // CNG takes a non-const pointer but only reads the bytes.
  auto* at = static_cast<UCHAR*>(const_cast<void*>(data));
  while (size > 0) {
    const std::size_t piece = std::min(size, kLargestPiece);
    if (!Succeeded(BCryptHashData(state.hash, at, static_cast<ULONG>(piece), 0))) Fail("hash");
    at += piece;
    size -= piece;
  }
}

Bytes Sha256::SystemFinish(State& state) {
  Bytes digest(kSha256Bytes);
  if (!Succeeded(BCryptFinishHash(state.hash, digest.data(), kSha256Bytes, 0))) Fail("finish");
  return digest;
}

}  // namespace versao
