// Reading DER ECDSA P-256 signatures for backends that verify raw numbers
// (CNG takes r||s). The signatures come from the update server, so the
// reader trusts nothing in them.
#pragma once

#include <optional>

#include "platform/signature.h"

namespace versao {

// The 64 bytes r||s (each 32 bytes, big-endian, zero-padded on the left) of a
// DER ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }. Nothing unless the
// input is exactly that in strict DER: minimal lengths and integers, no
// negative numbers, no bytes after the sequence, and r and s in 1 .. n-1 for
// the order n of P-256.
std::optional<Bytes> EcdsaSignatureRaw(const Bytes& der);

}  // namespace versao
