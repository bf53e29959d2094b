/*
 * Signs one file with a private key and puts the raw signature beside it, then reports what a
 * release maker should compare or be warned of. The public key is derived from the private one,
 * and the new signature must verify with it before anything is written. The version and key file
 * remarks come after the write and do not change the exit code.
 */
#include "tools/commands/sign_command.h"

#include <iostream>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/signing.h"
#include "tools/release/release_version.h"
#include "tools/support/command_support.h"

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
    "compare with the one in versao.ini, and the file version of FILE: the\n"
    "updater refuses a new build whose file version is lower than the installed\n"
    "one's, so each release must carry a higher one; a Windows executable\n"
    "without any draws a warning.\n"};

}  // namespace

int SignCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 2)
    return UsageError(kHelp, "expects two arguments, the key file and the file");
  const std::string& key_file = args[0];
  const std::string& file = args[1];
  const std::string signature_file = file + ".sig";
  SecretText key;
  // The key is read before the target is looked for, so with both missing the key file is the one
  // named.
  if (!PathExists(key_file) || !ReadWholeFile(key_file, key.text)) {
    return Failed(kHelp, "cannot read the key file " + Quoted(key_file));
  }
  if (!PathExists(file)) return Failed(kHelp, "cannot find " + Quoted(file));
  try {
    // Taken from the private key itself, so the check below and the printed SigningKey belong to
    // the very key that signed.
    const Bytes spki = PublicKeyOfPrivateKey(key.text);
    const Bytes signature = SignFile(key.text, file);
    // Checked the way the updater checks it, so a signature written here is
    // one the installations accept (and a file changed while it was read is
    // caught now rather than by every customer).
    if (!SystemSignatureChecker().Verify(file, signature, spki)) {
      return Failed(kHelp, "the new signature of " + Quoted(file) +
                               " does not verify; the file may have changed while it was read");
    }
    // Reached only with a signature that verified; until here an older FILE.sig is untouched.
    WriteFileAtomically(signature_file, std::string(signature.begin(), signature.end()));
    std::cout << "ok: wrote " << Quoted(signature_file) << " (" << signature.size()
              << " bytes); it verifies with SigningKey=" << Base64Encode(spki) << "\n";
    // The updater refuses a new build whose file version is below the
    // installed one's; a build without one cannot be told from an older.
    const std::optional<FileVersion> version = PeFileVersionOfFile(file);
    std::cout << "file version of " << Quoted(file) << ": " << VersionText(version) << "\n";
    // Other files, a manifest for one, may well have no version, so the warning is kept for
    // Windows executables.
    if (!version && LooksLikeWindowsExecutable(file)) {
      std::cerr << "versao-tool sign: warning: " << Quoted(file)
                << " is a Windows executable without a file version; installations cannot "
                   "refuse an older build in its place (give it a VERSIONINFO whose FILEVERSION "
                   "rises with every release)\n";
    }
    // Both warnings go to the error stream, so the ok and version lines on the standard output
    // stay as they are.
    if (ReadableByOthers(key_file)) {
      std::cerr << "versao-tool sign: warning: other users may read the key file "
                << Quoted(key_file) << " (chmod 600 it)\n";
    }
  } catch (const Exception& failure) {
    // An exception thrown before the write leaves the old signature as it was; one thrown after it
    // ends in a failure with the new signature already in place.
    return Failed(kHelp, failure.Message());
  }
  return kExitOk;
}

}  // namespace versao
