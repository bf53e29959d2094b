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

void Sha256::StateDelete::operator()(State* state) const {
  delete state;
}

Sha256::State* Sha256::SystemStart() {
  auto state = std::make_unique<State>();
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
    Fail("start");
  }
  return state.release();
}

void Sha256::SystemUpdate(State& state, const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state.context.get(), data, size) != 1) Fail("hash");
}

Bytes Sha256::SystemFinish(State& state) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state.context.get(), digest.data(), &size) != 1 || size != kSha256Bytes) {
    Fail("finish");
  }
  digest.resize(size);
  return digest;
}

}  // namespace versao
