#include "tools/commands/keygen_command.h"

#include <iostream>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/signing.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "keygen", "KEYFILE",
    "Makes a new ECDSA P-256 private key and writes it to KEYFILE in PEM form\n"
    "(readable by its owner only where files have modes), then prints the line\n"
    "SigningKey=... that goes into the [update] section of versao.ini.\n"
    "An existing KEYFILE is never overwritten.\n"
    "\n"
    "Make the key once, keep KEYFILE secret and backed up (whoever holds it can\n"
    "publish releases that every installation accepts), and never ship it.\n"};

}  // namespace

int KeygenCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 1) return UsageError(kHelp, "expects one argument, the key file");
  const std::string& key_file = args[0];
  if (PathExists(key_file)) {
    return Failed(kHelp, Quoted(key_file) + " already exists; a key is never overwritten");
  }
  try {
    const SigningKeyPair key = GenerateSigningKey();
    WriteNewPrivateFile(key_file, key.private_key_pem);
    std::cout << "SigningKey=" << Base64Encode(key.public_key_spki) << "\n";
    std::cerr << "wrote the private key to " << Quoted(key_file)
              << "; keep it secret, and put the SigningKey line into versao.ini\n";
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  return kExitOk;
}

}  // namespace versao
