/*
 * Signs a file with a PEM private key and stores the signature beside it. The public key is
 * derived from the same private key, and the fresh signature is verified against the file with it
 * before anything is written. Failures inside the try block come as exceptions and end as a
 * one-line message with an exit code.
 */
#include "sign_command.h"

#include <iostream>

#include "command_support.h"
#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/signing.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "sign", "KEYFILE FILE",
    "Signs FILE with the private key in KEYFILE (PEM, \"PRIVATE KEY\" or\n"
    "\"EC PRIVATE KEY\") and writes FILE.sig: the DER ECDSA P-256 SHA-256\n"
    "signature that the updater verifies, in the format of\n"
    "  openssl dgst -sha256 -sign KEYFILE -out FILE.sig FILE\n"
    "The file is read as a stream, and the new signature is checked before it\n"
    "replaces an older FILE.sig. Prints the SigningKey that verifies it, to\n"
    "compare with the one in versao.ini.\n"};

// Holds the key file's text and wipes it when done.
struct KeyText {
  std::string pem;
  ~KeyText() { WipeSecret(pem); }
};

}  // namespace

int SignCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 2)
    return UsageError(kHelp, "expects two arguments, the key file and the file");
  const std::string& key_file = args[0];
  const std::string& file = args[1];
  const std::string signature_file = file + ".sig";
  KeyText key;
  // The text goes straight into the wiping holder, so this function makes no further copy of the
  // key.
  if (!PathExists(key_file) || !ReadWholeFile(key_file, key.pem)) {
    return Failed(kHelp, "cannot read the key file " + Quoted(key_file));
  }
  if (!PathExists(file)) return Failed(kHelp, "cannot find " + Quoted(file));
  try {
    const Bytes spki = PublicKeyOfPrivateKey(key.pem);
    // SignFile and the check below each read the file from its path, which is why a change between
    // the two shows up as a mismatch.
    const Bytes signature = SignFile(key.pem, file);
    // Checked the way the updater checks it, so a signature written here is
    // one the installations accept (and a file changed while it was read is
    // caught now rather than by every customer).
    if (!SystemSignatureChecker().Verify(file, signature, spki)) {
      return Failed(kHelp, "the new signature of " + Quoted(file) +
                               " does not verify; the file may have changed while it was read");
    }
    // The string is only a carrier for the raw DER bytes, zero bytes included; the text form is
    // for the printed key alone.
    WriteFileAtomically(signature_file, std::string(signature.begin(), signature.end()));
    std::cout << "ok: wrote " << Quoted(signature_file) << " (" << signature.size()
              << " bytes); it verifies with SigningKey=" << Base64Encode(spki) << "\n";
    // Only a warning: the signature is already written, and the exit code stays 0.
    if (ReadableByOthers(key_file)) {
      std::cerr << "versao-tool sign: warning: other users may read the key file "
                << Quoted(key_file) << " (chmod 600 it)\n";
    }
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  return kExitOk;
}

}  // namespace versao
