/*
 * Makes a signing key pair, writes the private half to a new file and prints the public half as a
 * settings line. KeygenCommand does it all in one pass and refuses a path that already exists
 * before it generates anything. Failures in making or writing the key become a message and an exit
 * code.
 */
#include "tools/commands/keygen_command.h"

#include <iostream>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/signing.h"
#include "tools/support/command_support.h"
#include "tools/support/tool_options.h"

namespace versao {

namespace {

const ToolOption kOptions[] = {
    {.name = "--recovery",
     .help = "makes the recovery key instead: prints RecoveryKey=... for\n"
             "versao.ini. Keep its KEYFILE offline; it signs only the release\n"
             "that names a new key after the signing key is lost or leaked.\n"},
};

const CommandHelp kHelp = {
    "keygen", "[--recovery] KEYFILE",
    "Makes a new ECDSA P-256 private key and writes it to KEYFILE in PEM form\n"
    "(readable by its owner only where files have modes), then prints the line\n"
    "SigningKey=... that goes into the [update] section of versao.ini.\n"
    "An existing KEYFILE is never overwritten.\n"
    "\n"
    "Make the key once, keep KEYFILE secret and backed up (whoever holds it can\n"
    "publish releases that every installation accepts), and never ship it.\n",
    kOptions};

}  // namespace

int KeygenCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) return UsageError(kHelp, problem);
  if (given.Positional().size() != 1) {
    return UsageError(kHelp, "expects one argument, the key file");
  }
  const std::string& key_file = given.Positional()[0];
  // The option changes only the setting's name and the advice printed; both kinds of key are
  // generated and written the same way.
  const bool recovery = given.Has("--recovery");
  const std::string setting = recovery ? "RecoveryKey" : "SigningKey";
  if (PathExists(key_file)) {
    return Failed(kHelp, Quoted(key_file) + " already exists; a key is never overwritten");
  }
  try {
    const SigningKeyPair key = GenerateSigningKey();
    // Written before anything is printed, so a failed write never leaves the user with a public
    // key whose private half was not saved.
    WriteNewPrivateFile(key_file, key.private_key_pem);
    // Only the settings line goes to standard output, so it can be redirected or piped; the
    // remarks go to standard error.
    std::cout << setting << "=" << Base64Encode(key.public_key_spki) << "\n";
    std::cerr << "wrote the private key to " << Quoted(key_file) << "; keep it secret"
              << (recovery ? " and offline" : "") << ", and put the " << setting
              << " line into versao.ini\n";
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  return kExitOk;
}

}  // namespace versao
