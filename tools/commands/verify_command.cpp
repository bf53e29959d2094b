/*
 * Checks a release before it goes out, or a fetched one afterwards, by the updater's rules.
 * VerifyCommand settles the key first, then chooses the path by what the target is: a folder or a
 * manifest goes to VerifyRelease, and another file gets a single signature and version check.
 * VerifyRelease gathers its findings in one CheckLines and goes on after a failed check, so one
 * run shows them together. The single file path stops at its first failure. Giving a settings file
 * instead of a bare key adds comparisons with the installation in the same folder.
 */
#include "tools/commands/verify_command.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "platform/signing_key_form.h"
#include "server/release/install_state_file.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "server/settings/update_settings.h"
#include "tools/commands/installation_trust.h"
#include "tools/release/local_release_check.h"
#include "tools/release/release_files.h"
#include "tools/release/release_manifest_making.h"
#include "tools/release/release_version.h"
#include "tools/release/signing_key_source.h"
#include "tools/support/check_lines.h"
#include "tools/support/command_support.h"
#include "tools/support/line_output.h"
#include "update/update_run.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "verify", "versao.ini|SIGNINGKEY (FILE [FILE.sig] | RELEASE | release.manifest [SIG])",
    "With a release folder RELEASE, or a manifest (release.manifest, fetched\n"
    "or made; its signature by default beside it with \".sig\" added), checks it\n"
    "as the updater would: the signature with the SigningKey, the format, and\n"
    "each listed file found in the folder (RELEASE, or the manifest's own) laid\n"
    "out as publish takes it: its size, SHA-256 and file version as listed.\n"
    "In a release folder every listed file must be there and every file must\n"
    "be listed; beside a fetched manifest, files that are not there are\n"
    "skipped. With a settings file, the serial is held against the\n"
    "installation's versao.state and kestrunen.exe against its kestrune.exe,\n"
    "and the manifest's signature holds with a key the installation trusts\n"
    "(the keys its versao.state records, else SigningKey; and RecoveryKey).\n"
    "One line per check; exits 0 when none failed.\n"
    "\n"
    "With another FILE, says whether the signature in FILE.sig (by default FILE\n"
    "followed by \".sig\")\n"
    "holds for FILE, exactly as the updater decides it: with the SigningKey of\n"
    "the settings file versao.ini, or with SIGNINGKEY given as its base64 value\n"
    "(\"SigningKey=\" in front is allowed), in the one form every updater\n"
    "takes: the 91-byte DER public key. A signature file larger than the\n"
    "updater takes from the server fails. Shows FILE's file version; with a\n"
    "settings file, beside the version of the kestrune.exe installed next to\n"
    "it, and fails, as the updater would, when FILE's is lower. Exits 0 when\n"
    "the signature holds and the version is not older.\n"};

// A file that cannot be opened, or is shorter than head, makes the read fail and so gives false.
// Only as many bytes as head has are read, so a large executable costs nothing here.
bool FileStartsWith(const std::string& path, const std::string& head) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::string start(head.size(), '\0');
  return in.read(start.data(), static_cast<std::streamsize>(start.size())) && start == head;
}

// A release folder or a manifest, checked as the updater would check them.
int VerifyRelease(const std::string& settings, const Bytes& key, const std::string& target,
                  const std::string& signature_path) {
  const bool folder = std::filesystem::is_directory(PathFromUtf8(target));
  // A folder holds its manifest at the place publish uses; otherwise the target is the manifest
  // itself.
  const std::string manifest_path =
      folder ? LocalPathOf(target, std::string(kManifestFolder) + kManifestName) : target;
  // A path given by the caller wins. Without one, a folder uses the fixed signature name in its
  // manifest folder, and a/release.manifest uses a/release.manifest.sig.
  const std::string signature_file =
      !signature_path.empty() ? signature_path
      : folder ? LocalPathOf(target, std::string(kManifestFolder) + kManifestSignatureName)
               : target + ".sig";
  CheckLines lines;
  std::string text;
  std::string signature;
  // Without the manifest or its signature there is nothing to check, so these two end the run at
  // once, with the exit code for local trouble, instead of adding a line.
  if (!ReadWholeFile(manifest_path, text)) {
    return FailedWith(
        kHelp,
        "cannot read " + Quoted(manifest_path) + (folder ? " (versao-tool manifest makes it)" : ""),
        kExitLocal);
  }
  if (!ReadWholeFile(signature_file, signature)) {
    return FailedWith(kHelp, "cannot read the signature file " + Quoted(signature_file),
                      kExitLocal);
  }
  LocalReleaseCheck check;
  check.folder = folder ? target : FolderOf(target);
  // A bare name such as release.manifest has no folder part; the listed files are then looked for
  // in the current folder.
  if (check.folder.empty()) check.folder = ".";
  // A release folder must be complete, while a manifest fetched alone may have few or none of its
  // files beside it.
  check.missing_fails = folder;
  // A manifest is trusted as the installation beside the settings trusts
  // it, after a key rotation too; a key given alone is the only one.
  std::vector<Bytes> keys{key};
  // Empty settings mean the key was given by itself: there is no installation to compare with, and
  // the key list keeps its one entry.
  if (!settings.empty()) {
    check.installed_application = FolderOf(settings) + kApplicationName;
    const SettingsReading reading = ReadUpdateSettingsFile(settings, SystemCalendar().LocalMonth());
    InstallationTrust trust = TrustOf(settings, reading.settings);
    // Replaces the single key rather than adding to it, so a key the installation no longer trusts
    // does not count here.
    keys = std::move(trust.keys);
    check.key_origin = trust.origin;
  }
  const std::optional<ReleaseManifest> manifest =
      CheckLocalRelease(check, text, Bytes(signature.begin(), signature.end()), keys, lines);
  // The serial is compared only when the check gave back a manifest and there is an installation
  // to hold it against.
  if (manifest && !settings.empty()) {
    const std::string state_path = FolderOf(settings) + kStateFileName;
    const InstallStateFile state = ReadInstallStateFile(state_path);
    // A missing state file is passed over without a line, as there is no accepted serial to
    // compare. One that is there but cannot be read gives a warning.
    if (state.kind != InstallStateFile::Kind::kMissing) {
      const std::optional<std::int64_t> accepted = state.kind == InstallStateFile::Kind::kRead
                                                       ? std::optional(state.state.serial)
                                                       : std::nullopt;
      if (!accepted) {
        // Counted as 0, the state sets no useful lower bound, so this is a warning and the
        // comparison is left out.
        lines.Warn(Quoted(state_path) + " " + state.Problem() + ": the updater counts it as 0");
      } else if (manifest->serial < *accepted) {
        // Only a lower serial fails. With 8 in the state, 7 is refused, while 8 and 9 pass.
        lines.Fail("serial " + std::to_string(manifest->serial) + " is lower than the " +
                   std::to_string(*accepted) + " in " + Quoted(state_path) +
                   ": the installation refuses it as an older release");
      } else {
        lines.Ok("serial " + std::to_string(manifest->serial) + " is not below the " +
                 std::to_string(*accepted) + " in " + Quoted(state_path));
      }
    }
  }
  // CheckLocalRelease goes from the manifest to the files; this goes the other way and finds files
  // nobody listed. Beside a lone manifest it would report unrelated files, so it runs for release
  // folders only.
  if (manifest && folder) {
    try {
      for (const ReleaseFile& file : ReleaseFiles(target)) {
        if (manifest->Find(file.ManifestPath()) == nullptr) {
          lines.Fail(Quoted(file.local) + " is in the release but not in its manifest: no " +
                     "installation would take it (make the manifest again)");
        }
      }
    } catch (const Exception& failure) {
      // A release that cannot be listed becomes one more failed line, and the summary still
      // follows.
      lines.Fail(failure.Message());
    }
  }
  const int failures = lines.Failures();
  if (failures == 0) return kExitOk;
  return Failed(kHelp,
                std::to_string(failures) + (failures == 1 ? " check failed" : " checks failed"));
}

}  // namespace

int VerifyCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 2 && args.size() != 3) {
    return UsageError(kHelp, "expects the settings file or key, the file and optionally its .sig");
  }
  const std::string& file = args[1];
  // Used only for a single file; VerifyRelease works out its own default, which differs for a
  // folder.
  const std::string signature_file = args.size() == 3 ? args[2] : file + ".sig";

  std::optional<Bytes> key;
  // An argument that names an existing path is read as settings; anything else has to be a key.
  const bool from_settings = PathExists(args[0]);
  if (from_settings) {
    std::string why;
    key = KeyFromSettings(args[0], why);
    if (!key) return FailedWith(kHelp, why, kExitLocal);
  } else {
    key = KeyFromText(args[0]);
    if (!key) {
      return FailedWith(kHelp,
                        Quoted(args[0]) +
                            " is neither a settings file nor a base64 ECDSA P-256 SigningKey; " +
                            kSigningKeyFormAdvice,
                        kExitUsage);
    }
  }
  std::error_code error;
  // The error code form answers false on trouble instead of throwing, and the next test then
  // reports a path that is not there.
  const bool folder = std::filesystem::is_directory(PathFromUtf8(file), error);
  if (!folder && !PathExists(file)) {
    return FailedWith(kHelp, "cannot find " + Quoted(file), kExitLocal);
  }
  // A manifest is known by its first bytes, not by its name, so a renamed one is still checked as
  // a release.
  if (folder || FileStartsWith(file, "versao-release ")) {
    return VerifyRelease(from_settings ? args[0] : std::string(), *key, file,
                         args.size() == 3 ? args[2] : std::string());
  }
  std::string signature;
  if (!PathExists(signature_file) || !ReadWholeFile(signature_file, signature)) {
    return FailedWith(kHelp, "cannot read the signature file " + Quoted(signature_file),
                      kExitLocal);
  }
  // Checked before the signature itself: bytes the updater would not take are a failure even if
  // they would verify.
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
  PrintLine(LineKind::kOk,
            "the signature in " + Quoted(signature_file) + " holds for " + Quoted(file));
  // A version can be compared only for a Windows executable with an installation beside the
  // settings. Otherwise it is just shown, and the signature alone decides the exit code.
  if (!from_settings || !LooksLikeWindowsExecutable(file)) {
    PrintLine(LineKind::kSay,
              "file version of " + Quoted(file) + ": " + VersionText(PeFileVersionOfFile(file)));
    return kExitOk;
  }
  // Beside the settings file is the installation whose build it replaces.
  const VersionVerdict verdict =
      CompareWithInstalled(file, Quoted(file), FolderOf(args[0]) + kApplicationName);
  // An older build fails even though its signature holds, because a correctly signed old release
  // is still a step back.
  if (verdict.older) return Failed(kHelp, verdict.text);
  PrintLine(LineKind::kOk, verdict.text);
  return kExitOk;
}

}  // namespace versao
