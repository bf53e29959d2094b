// The one form of SigningKey that every build takes, so that a key accepted
// by the maker's tool on one system is accepted by every updater.
#pragma once

#include <cstddef>

#include "platform/signature.h"

namespace versao {

// The DER SubjectPublicKeyInfo of a P-256 key with the named curve and the
// uncompressed point: what `openssl pkey -pubout -outform DER` and keygen
// write.
inline constexpr std::size_t kSigningKeyBytes = 91;

// True when `spki` has exactly that form; whether its point lies on the curve
// is for the system's crypto to say.
bool HasSigningKeyForm(const Bytes& spki);

// How to produce the accepted form, for messages about a key that lacks it.
extern const char* const kSigningKeyFormAdvice;

}  // namespace versao
