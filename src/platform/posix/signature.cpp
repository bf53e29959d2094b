#include "platform/signature.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "platform/ecdsa_der.h"
#include "platform/posix/matching_path.h"
#include "platform/posix/openssl_key.h"
#include "platform/signing_key_form.h"

namespace versao {

namespace {

// The file goes through the digest in blocks: an executable is never held
// whole in memory.
constexpr std::size_t kReadBlock = 64 * 1024;

// The key of a DER SubjectPublicKeyInfo that holds a P-256 key in the one
// accepted form and nothing after it, or null. OpenSSL alone would also take
// a compressed point or explicit curve parameters, which CNG refuses.
Pkey P256Key(const Bytes& spki) {
  if (!HasSigningKeyForm(spki)) return nullptr;
  const unsigned char* at = spki.data();
  Pkey key(d2i_PUBKEY(nullptr, &at, static_cast<long>(spki.size())));
  if (!key || at != spki.data() + spki.size() || !IsP256Key(key.get())) return nullptr;
  return key;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool VerifyFile(const std::string& path, const Bytes& der_signature, EVP_PKEY* key) {
  FileDescriptor file(::open(MatchingPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return false;
  }
  std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.get(), kReadBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (EVP_DigestVerifyUpdate(context.get(), block.get(), static_cast<std::size_t>(got)) != 1) {
      return false;
    }
  }
  return EVP_DigestVerifyFinal(context.get(), der_signature.data(), der_signature.size()) == 1;
}

class OpenSslSignatureChecker : public SignatureChecker {
 public:
  bool Verify(const std::string& path, const Bytes& der_signature, const Bytes& spki) override {
    // The same strict reading as the Windows side, so that a signature
    // passes on both systems or on neither.
    if (!EcdsaSignatureRaw(der_signature)) return false;
    Pkey key = P256Key(spki);
    const bool good = key && VerifyFile(path, der_signature, key.get());
    // A refusal leaves reasons in OpenSSL's queue of this thread; they are
    // not wanted and must not show up in a later, unrelated call.
    ERR_clear_error();
    return good;
  }
};

}  // namespace

bool IsP256PublicKey(const Bytes& spki) {
  const bool good = P256Key(spki) != nullptr;
  ERR_clear_error();
  return good;
}

SignatureChecker& SystemSignatureChecker() {
  static OpenSslSignatureChecker checker;
  return checker;
}

}  // namespace versao
