// What SHA-256, the signature check and the maker's signing share of
// OpenSSL: owners that free its objects, and the test for a P-256 key.
#pragma once

#include <memory>

#include <openssl/evp.h>

namespace versao {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// True when `key` is an elliptic-curve key on P-256 (prime256v1).
bool IsP256Key(EVP_PKEY* key);

}  // namespace versao
