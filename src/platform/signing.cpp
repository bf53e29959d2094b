/*
 * Signs files and in-memory bytes by reducing either to a SHA-256 digest and passing that with the
 * PEM key to SignSha256Digest.
 */
#include "platform/signing.h"

#include "platform/read_only_file.h"
#include "platform/secret.h"
#include "platform/sha256.h"

namespace versao {

SigningKeyPair::~SigningKeyPair() {
  WipeSecret(private_key_pem);
}

Bytes SignFile(const std::string& private_key_pem, const std::string& path) {
  ReadOnlyFile file(path);
  if (!file.IsOpen()) {
    const int error = file.OpenError();
    throw ESigningError("cannot open \"" + path +
                        "\": " + (error != 0 ? SystemErrorText(error) : "not a regular file"));
  }
  // Hashes the file already opened above, so an empty result means a failed read and not a failed
  // open.
  const std::optional<Bytes> digest = Sha256OfFile(file);
  if (!digest) throw ESigningError("cannot read \"" + path + "\"");
  return SignSha256Digest(private_key_pem, *digest);
}

Bytes SignBytes(const std::string& private_key_pem, std::string_view bytes) {
  return SignSha256Digest(private_key_pem, Sha256Of(bytes));
}

}  // namespace versao
