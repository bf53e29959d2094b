#include "platform/signature.h"

#include <optional>

#include "platform/ecdsa_der.h"
#include "platform/failures.h"
#include "platform/sha256.h"
#include "platform/signing_key_form.h"

namespace versao {

namespace {

// A signature or a key that no system takes is refused before any byte is
// hashed: a wrong SigningKey must not cost a read of the whole executable.
bool CanHold(const Bytes& der_signature, const Bytes& spki) {
  return HasSigningKeyForm(spki) && EcdsaSignatureRaw(der_signature).has_value();
}

// A hash the system cannot compute proves nothing: the check says no.
template <typename Digest>
bool VerifyDigestOf(Digest digest, const Bytes& der_signature, const Bytes& spki) {
  if (!CanHold(der_signature, spki)) return false;
  try {
    const std::optional<Bytes> sha256 = digest();
    return sha256 && VerifySha256Signature(*sha256, der_signature, spki);
  } catch (const ECryptoError&) {
    return false;
  }
}

class SystemChecker : public SignatureChecker {
 public:
  bool Verify(const std::string& path, const Bytes& der_signature, const Bytes& spki) override {
    return VerifyDigestOf([&] { return Sha256OfFile(path); }, der_signature, spki);
  }
};

}  // namespace

bool SignatureChecker::VerifyBytes(std::string_view bytes, const Bytes& der_signature,
                                   const Bytes& spki) {
  return VerifyDigestOf([&] { return std::optional<Bytes>(Sha256Of(bytes)); }, der_signature, spki);
}

SignatureChecker& SystemSignatureChecker() {
  static SystemChecker checker;
  return checker;
}

}  // namespace versao
