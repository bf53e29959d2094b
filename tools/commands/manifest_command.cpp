/*
 * Builds and signs the manifest of a release folder, then writes the manifest and its signature
 * there. ManifestCommand collects the files, reads their versions, digests them, settles the
 * serial, signs, and only then writes. The file list is filled in step by step, so the order of
 * those calls matters. An Exception from any of these steps ends the command with its message.
 */
#include "tools/commands/manifest_command.h"

#include <iostream>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/signing.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "tools/release/release_files.h"
#include "tools/release/release_manifest_making.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

const ToolOption kOptions[] = {
    {.name = "--serial",
     .kind = OptionKind::kNumber,
     .value = "N",
     .help = "the manifest's serial, one more than the server's.\n",
     .default_text = "one more than that of a release.manifest already in RELEASE, else 1",
     .lowest = 1,
     .highest = kHighestSerial,
     .plain_digits = true},
    {.name = "--allow-unversioned",
     .help = "lists a Windows executable without a file version all the same.\n"},
};

const CommandHelp kHelp = {
    "manifest", "KEYFILE RELEASE [--serial N] [--allow-unversioned]",
    "Writes the signed release manifest of a release folder, for a maker who\n"
    "uploads with another tool: RELEASE/release.manifest, which lists every\n"
    "file with its size, SHA-256 and file version, and RELEASE/release.manifest.sig,\n"
    "its signature with the private key in KEYFILE (what\n"
    "  openssl dgst -sha256 -sign KEYFILE -out release.manifest.sig release.manifest\n"
    "writes). RELEASE is laid out as publish takes it: kestrunen.exe and\n"
    "kestrune.exe, and report/ and schemas/ folders of files.\n"
    "\n"
    "Upload both beside the builds, into RemoteSiteFolder/web/cliente/, after\n"
    "every file they list is in place (and each FILE.sig, which `sign` makes,\n"
    "for installations of the previous updater): an installation takes a file\n"
    "only when the manifest lists it under its own path with its size and\n"
    "SHA-256.\n"
    "\n"
    "The serial must rise with every release: an installation refuses a\n"
    "manifest whose serial is lower than the highest it accepted. Give it with\n"
    "--serial N; the line printed says which serial was taken. A Windows\n"
    "executable without a file version is refused unless --allow-unversioned.\n"
    "Prints the SigningKey that verifies it.\n",
    kOptions};

}  // namespace

int ManifestCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) return UsageError(kHelp, problem);
  const std::vector<std::string>& positional = given.Positional();
  // Empty when the option was not given; the serial is then worked out from a manifest already in
  // the folder.
  std::optional<std::int64_t> serial = given.Number("--serial");
  const bool allow_unversioned = given.Has("--allow-unversioned");
  if (positional.size() != 2) {
    return UsageError(kHelp, "expects the key file and the release folder");
  }
  const std::string& key_file = positional[0];
  const std::string& release = positional[1];
  SecretText key;
  if (!PathExists(key_file) || !ReadWholeFile(key_file, key.text)) {
    return Failed(kHelp, "cannot read the key file " + Quoted(key_file));
  }
  try {
    std::vector<ReleaseFile> files = ReleaseFiles(release);
    // Derived from the private key before the files are digested. The same public key is used for
    // signing and printed at the end, so the maker can compare it with the installation's
    // SigningKey.
    const Bytes signing_key = PublicKeyOfPrivateKey(key.text);
    ReadVersions(files);
    // Needs the versions just read, and comes before the digests so that a refused release is not
    // hashed for nothing. With --allow-unversioned the same text is printed later as a warning.
    const std::string unversioned = UnversionedProblem(files);
    if (!unversioned.empty() && !allow_unversioned) return Failed(kHelp, unversioned);
    DigestRelease(files);
    if (!unversioned.empty()) std::cerr << "versao-tool manifest: warning: " << unversioned << "\n";

    const std::string manifest_path =
        LocalPathOf(release, std::string(kManifestFolder) + kManifestName);
    // Explains the choice of serial in the output, because installations refuse a manifest whose
    // serial is too low.
    std::string why_serial;
    if (!serial) {
      std::string existing;
      std::optional<ReleaseManifest> before;
      // A manifest that is absent, cannot be read or does not parse leaves `before` empty, and the
      // serial starts at 1. One that parses with serial 7 gives 8. It is read only for its serial;
      // its signature is not checked here.
      if (PathExists(manifest_path) && ReadWholeFile(manifest_path, existing)) {
        before = ParseReleaseManifest(existing);
      }
      if (before) {
        serial = SerialAfter(before->serial);
        why_serial = "one more than the " + Quoted(manifest_path) + " that was there (serial " +
                     std::to_string(before->serial) + ")";
      } else {
        serial = 1;
        why_serial = "the first: no readable " + Quoted(manifest_path) +
                     " was there. An installation that accepted a higher serial refuses it; "
                     "give --serial with one more than the server's manifest";
      }
    } else {
      why_serial = "as --serial gave it";
    }
    // Every branch above has given `serial` a value, so it can be dereferenced here and in the
    // output below.
    const SignedManifest made =
        SignManifest(ManifestOfRelease(files, *serial), key.text, signing_key);
    // Nothing after the signing needs the private key, so it is wiped before the files are
    // written.
    WipeSecret(key.text);
    // Written only after signing has succeeded, so a failure up to that point leaves an earlier
    // manifest in the folder as it was.
    WriteFileAtomically(manifest_path, made.text);
    // The signature goes out as raw bytes, not Base64; the string is only a container for them.
    WriteFileAtomically(LocalPathOf(release, std::string(kManifestFolder) + kManifestSignatureName),
                        std::string(made.signature.begin(), made.signature.end()));
    std::cout << "ok: wrote " << Quoted(manifest_path) << " (serial " << *serial << ", "
              << files.size() << " files) and its signature; it verifies with SigningKey="
              << Base64Encode(signing_key) << "\n";
    std::cout << "serial " << *serial << ": " << why_serial << "\n";
    // Lists each file under its manifest path, so the maker can compare sizes and versions before
    // uploading.
    for (const ReleaseFile& file : files) {
      std::cout << "file: " << file.ManifestPath() << " " << file.size << " bytes, version "
                << file.version << "\n";
    }
    std::cout << "upload release.manifest and release.manifest.sig to "
                 "RemoteSiteFolder/web/cliente/, after every file they list\n";
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  return kExitOk;
}

}  // namespace versao
