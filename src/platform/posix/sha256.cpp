#include "platform/sha256.h"

#include <openssl/err.h>

#include "platform/failures.h"
#include "platform/posix/openssl_key.h"

namespace versao {

namespace {

[[noreturn]] void Fail(const char* step) {
  // The reasons stay in OpenSSL's queue of this thread otherwise, and would
  // show up in a later, unrelated call.
  ERR_clear_error();
  throw ECryptoError(std::string("SHA-256 failed: cannot ") + step);
}

}  // namespace

struct Sha256::State {
  MdContext context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    Fail("start");
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (!state_) throw EInvalidOperation("SHA-256 used after Finish");
  if (size > 0 && EVP_DigestUpdate(state_->context.get(), data, size) != 1) Fail("hash");
}

Bytes Sha256::Finish() {
  if (!state_) throw EInvalidOperation("SHA-256 used after Finish");
  const std::unique_ptr<State> state = std::move(state_);
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state->context.get(), digest.data(), &size) != 1 || size != kSha256Bytes) {
    Fail("finish");
  }
  digest.resize(size);
  return digest;
}

}  // namespace versao
