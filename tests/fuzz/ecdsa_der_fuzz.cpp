// A release signature comes from the update server. The strict reader must
// accept exactly the inputs OpenSSL reads as strict DER (the one encoding it
// writes back byte for byte) with r and s in 1 .. n-1, give 64 bytes that
// OpenSSL agrees with, and read back every pair of numbers the encoder
// writes.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "fuzz_check.h"
#include "platform/ecdsa_der.h"
#include "platform/ecdsa_der_encode.h"

namespace versao {
namespace {

// 0 < number < n, by OpenSSL's arithmetic rather than ours.
bool InOrder(const BIGNUM* number) {
  static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return !BN_is_negative(number) && !BN_is_zero(number) &&
         BN_cmp(number, EC_GROUP_get0_order(group)) < 0;
}

// The r||s of `der` when OpenSSL reads it as strict DER with both numbers in
// range; nothing otherwise.
std::optional<Bytes> OpenSslRaw(const Bytes& der) {
  const unsigned char* at = der.data();
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
  std::optional<Bytes> raw;
  if (signature != nullptr && at == der.data() + der.size()) {
    unsigned char* written = nullptr;
    const int length = i2d_ECDSA_SIG(signature, &written);
    const bool strict = length >= 0 && static_cast<std::size_t>(length) == der.size() &&
                        std::memcmp(written, der.data(), der.size()) == 0;
    OPENSSL_free(written);
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature, &r, &s);
    if (strict && InOrder(r) && InOrder(s)) {
      raw.emplace(2 * kP256FieldBytes);
      BN_bn2binpad(r, raw->data(), kP256FieldBytes);
      BN_bn2binpad(s, raw->data() + kP256FieldBytes, kP256FieldBytes);
    }
  }
  ECDSA_SIG_free(signature);
  ERR_clear_error();
  return raw;
}

bool NumbersInOrder(const Bytes& r_and_s) {
  BIGNUM* r = BN_bin2bn(r_and_s.data(), kP256FieldBytes, nullptr);
  BIGNUM* s = BN_bin2bn(r_and_s.data() + kP256FieldBytes, kP256FieldBytes, nullptr);
  const bool in_order = InOrder(r) && InOrder(s);
  BN_free(r);
  BN_free(s);
  return in_order;
}

}  // namespace
}  // namespace versao

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const Bytes der(data, data + size);
  const std::optional<Bytes> raw = EcdsaSignatureRaw(der);
  const std::optional<Bytes> expected = OpenSslRaw(der);
  FuzzCheck(raw.has_value() == expected.has_value(),
            "accepted exactly when OpenSSL reads strict DER with r and s in 1 .. n-1");
  if (raw) {
    FuzzCheck(raw->size() == 2 * kP256FieldBytes, "an accepted signature gives 64 bytes");
    FuzzCheck(*raw == *expected, "the numbers are OpenSSL's");
    FuzzCheck(EcdsaSignatureDer(*raw) == der, "the numbers encode back to the input");
  }

  if (size >= 2 * kP256FieldBytes) {
    const Bytes r_and_s(data, data + 2 * kP256FieldBytes);
    const Bytes encoded = EcdsaSignatureDer(r_and_s);
    const std::optional<Bytes> back = EcdsaSignatureRaw(encoded);
    FuzzCheck(back.has_value() == NumbersInOrder(r_and_s),
              "numbers in 1 .. n-1 encode to a signature that reads back");
    FuzzCheck(!back || *back == r_and_s, "encoded numbers read back the same");
    FuzzCheck(OpenSslRaw(encoded) == back, "OpenSSL reads the encoding alike");
  }
  return 0;
}
