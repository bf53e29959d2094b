#include "tools/commands/verify_command.h"

#include <iostream>
#include <optional>

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "platform/signing_key_form.h"
#include "server/settings/update_settings.h"
#include "tools/commands/command_support.h"
#include "tools/release/release_version.h"
#include "tools/release/signing_key_source.h"
#include "update/update_run.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "verify", "versao.ini|SIGNINGKEY FILE [FILE.sig]",
    "Says whether the signature in FILE.sig (by default FILE followed by \".sig\")\n"
    "holds for FILE, exactly as the updater decides it: with the SigningKey of\n"
    "the settings file versao.ini, or with SIGNINGKEY given as its base64 value\n"
    "(\"SigningKey=\" in front is allowed), in the one form every updater\n"
    "takes: the 91-byte DER public key. A signature file larger than the\n"
    "updater takes from the server fails. Shows FILE's file version; with a\n"
    "settings file, beside the version of the kestrune.exe installed next to\n"
    "it, and fails, as the updater would, when FILE's is lower. Exits 0 when\n"
    "the signature holds and the version is not older.\n"};

}  // namespace

int VerifyCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 2 && args.size() != 3) {
    return UsageError(kHelp, "expects the settings file or key, the file and optionally its .sig");
  }
  const std::string& file = args[1];
  const std::string signature_file = args.size() == 3 ? args[2] : file + ".sig";

  std::optional<Bytes> key;
  const bool from_settings = PathExists(args[0]);
  if (from_settings) {
    std::string why;
    key = KeyFromSettings(args[0], why);
    if (!key) return Failed(kHelp, why);
  } else {
    key = KeyFromText(args[0]);
    if (!key) {
      return Failed(kHelp, Quoted(args[0]) +
                               " is neither a settings file nor a base64 ECDSA P-256 SigningKey; " +
                               kSigningKeyFormAdvice);
    }
  }
  if (!PathExists(file)) return Failed(kHelp, "cannot find " + Quoted(file));
  std::string signature;
  if (!PathExists(signature_file) || !ReadWholeFile(signature_file, signature)) {
    return Failed(kHelp, "cannot read the signature file " + Quoted(signature_file));
  }
  if (signature.empty() || signature.size() > kMaxSignatureBytes) {
    return Failed(kHelp, Quoted(signature_file) + " has " + std::to_string(signature.size()) +
                             " bytes; the updater takes 1 to " +
                             std::to_string(kMaxSignatureBytes));
  }
  const Bytes der(signature.begin(), signature.end());
  if (!SystemSignatureChecker().Verify(file, der, *key)) {
    return Failed(kHelp, "the signature in " + Quoted(signature_file) + " does not hold for " +
                             Quoted(file) + " with this SigningKey");
  }
  std::cout << "ok: the signature in " << Quoted(signature_file) << " holds for " << Quoted(file)
            << "\n";
  if (!from_settings || !LooksLikeWindowsExecutable(file)) {
    std::cout << "file version of " << Quoted(file) << ": "
              << VersionText(PeFileVersionOfFile(file)) << "\n";
    return kExitOk;
  }
  // Beside the settings file is the installation whose build it replaces.
  const VersionVerdict verdict =
      CompareWithInstalled(file, Quoted(file), FolderOf(args[0]) + "kestrune.exe");
  if (verdict.older) return Failed(kHelp, verdict.text);
  std::cout << "ok: " << verdict.text << "\n";
  return kExitOk;
}

}  // namespace versao
