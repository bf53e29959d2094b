#include "platform/signing_key_form.h"

#include <algorithm>

namespace versao {

namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING of 66 bytes
// with no unused bits } and the 0x04 of an uncompressed point. Only X and Y
// follow; anything else (a compressed point, explicit curve parameters, a
// longer length encoding) is another form that some crypto libraries accept
// and others refuse.
constexpr std::uint8_t kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
static_assert(sizeof kPrefix + 64 == kSigningKeyBytes);

}  // namespace

bool HasSigningKeyForm(const Bytes& spki) {
  return spki.size() == kSigningKeyBytes &&
         std::equal(std::begin(kPrefix), std::end(kPrefix), spki.begin());
}

const char* const kSigningKeyFormAdvice =
    "the SigningKey must be the 91-byte DER public key of P-256 (named curve, uncompressed "
    "point), as \"versao-tool keygen\" and \"versao-tool sign\" print it, or as made by "
    "\"openssl pkey -in maker-key.pem -pubout -outform DER | base64 -w0\"; a key in another "
    "form converts with \"base64 -d | openssl pkey -pubin -inform DER -pubout -outform DER "
    "-ec_conv_form uncompressed -ec_param_enc named_curve | base64 -w0\"";

}  // namespace versao
