#include "tools/commands/publish_command.h"

#include <optional>
#include <string>
#include <vector>

#include "tools/commands/publish_phases.h"
#include "tools/release/build_history.h"
#include "tools/release/release_steering.h"
#include "tools/support/command_support.h"
#include "tools/support/tool_options.h"

namespace versao {

namespace {

const ToolOption kOptions[] = {
    {.name = "--settings",
     .kind = OptionKind::kPath,
     .value = "versao.ini",
     .help = "the SigningKey the installations hold, from an installation's\n"
             "settings. The address must then name its host, port and\n"
             "RemoteSiteFolder (the folder may be left out), and the kestrune.exe\n"
             "beside it is an installed build the new one must not be older than.\n"},
    {.name = "--signing-key",
     .kind = OptionKind::kText,
     .value = "KEY",
     .help = "the SigningKey the installations hold, as base64 (one of\n"
             "--settings and --signing-key is needed).\n"},
    kRecoveryKeyOption,
    kAddKeyOption,
    kDropKeyOption,
    kTrustKeyOption,
    kServerOption,
    kRolloutOption,
    kExpiresInOption,
    {.name = "--rollback",
     .help = "publishes a build older than the one the server's manifest lists,\n"
             "with allow-older-build, so that every installation goes back to it.\n"},
    {.name = "--dry-run",
     .help = "logs in and only looks: the versions, the steering lines, what it\n"
             "would upload and what it would remove. With --history it shows each frame's size\n"
             "beside the build's and changes nothing in DIR.\n"},
    kTimeoutOption,
    {.name = "--new-key",
     .help = "publishes over a server manifest that the key does not verify:\n"
             "every installation whose versao.ini holds the old SigningKey then\n"
             "refuses every update until it gets the new one.\n"},
    {.name = "--allow-unversioned",
     .help = "publishes a Windows executable without a file version all the same.\n"},
    {.name = "--history",
     .kind = OptionKind::kPath,
     .value = "DIR",
     .help = "smaller downloads: the new build also goes up as a zstd packed\n"
             "copy and as a patch from each build kept in DIR and from the\n"
             "build the server holds now, all listed in the manifest, which an\n"
             "installation of one of those builds then fetches instead of the\n"
             "whole kestrunen.exe. Once the release is in place the new build\n"
             "is kept in DIR as SEQUENCE-SHA256.exe (made when missing, its\n"
             "parent must exist), and the oldest beyond the last N go\n"
             "(--keep N). Keep DIR, and back it up: it holds what the next\n"
             "release's patches start from. Frames of earlier releases\n"
             "(kestrunen-*.patch.zst, kestrunen-*.packed.zst) that the new\n"
             "manifest does not list are removed after it.\n"},
    {.name = "--keep",
     .kind = OptionKind::kNumber,
     .value = "N",
     .help = "how many builds DIR keeps, with --history.\n",
     .default_number = kDefaultKeptBuilds,
     .lowest = 1,
     .highest = kMostKeptBuilds,
     .unit = "builds"},
};

const CommandHelp kHelp = {
    "publish",
    "[--dry-run] [--timeout SECONDS] [--new-key] [--allow-unversioned]\n"
    "       [--history DIR [--keep N]] [--add-key PUB]... [--drop-key PUB]... [--trust-key "
    "PUB]...\n"
    "       [--server HOST[:PORT]]... [--rollout P] [--expires-in DAYS] [--rollback]\n"
    "       (--settings versao.ini | --signing-key KEY [--recovery-key KEY])\n"
    "       KEYFILE RELEASE ftp://USER@HOST[:PORT]/[REMOTESITEFOLDER]...",
    "Puts a release on the update server in one step, described by a signed\n"
    "release manifest, and checks it as installations will.\n"
    "\n"
    "  RELEASE   a folder with kestrunen.exe (the new build), kestrune.exe (the\n"
    "            build an installation without the application receives) and,\n"
    "            when the installations refresh them, report/ and schemas/\n"
    "            folders of files. Anything else in it is refused by name.\n"
    "  KEYFILE   the maker's private key (PEM, unencrypted PKCS#8 or SEC1).\n"
    "  ftp://USER@HOST[:PORT]/REMOTESITEFOLDER\n"
    "            an account that may write (upload, rename, delete, make\n"
    "            folders); files go to REMOTESITEFOLDER/web/cliente/, /web/report/\n"
    "            and /web/schemas/. The password comes from VERSAO_FTP_PASSWORD\n"
    "            or is asked for on the terminal; never from the address.\n"
    "            Several addresses: the same release, one serial above what\n"
    "            each holds, goes to each in turn (with --settings the first\n"
    "            is its ServerHost).\n"
    "\n"
    "Refused before anything is written: a key installations do not trust\n"
    "(the server manifest's key lines, else the SigningKey, and the\n"
    "RecoveryKey; unless --new-key); a new kestrunen.exe older than the\n"
    "build the server's manifest lists or than the installed one (unless\n"
    "--rollback); a server manifest that no trusted key verifies (unless\n"
    "--new-key); a release that names no key; a Windows executable without a\n"
    "file version (unless --allow-unversioned).\n"
    "\n"
    "The manifest (release.manifest, serial one above the server's, and\n"
    "release.manifest.sig) lists every file with its size, SHA-256 and version.\n"
    "FILE.sig, for installations of the previous updater, is written beside\n"
    "each file in RELEASE when it changes, and uploaded with it. Each file goes\n"
    "up under a temporary name (NAME.versao-partial.sig), is checked by SIZE and\n"
    "downloaded back, and only then is renamed into place; the manifest and its\n"
    "signature go last; then report/ and schemas/ files the new manifest does\n"
    "not list are removed. A live file is never deleted to make room: a server\n"
    "that will not rename onto a name gets the old file moved aside first and\n"
    "put back when the new one cannot go in. After a failure, or Ctrl+C, this\n"
    "run's temporaries are removed and the lines say what the server holds.\n"
    "Afterwards every file is downloaded over a fresh login and compared with\n"
    "the manifest; exits 0 only when all passed. A progress line shows on a\n"
    "terminal.\n",
    kOptions};

// False, with the exit code, for arguments that make no publish.
bool ReadArguments(const std::vector<std::string>& args, PublishArguments& out, int& exit_code) {
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) {
    exit_code = UsageError(kHelp, problem);
    return false;
  }
  out.dry_run = given.Has("--dry-run");
  out.new_key = given.Has("--new-key");
  out.allow_unversioned = given.Has("--allow-unversioned");
  out.settings = given.Text("--settings");
  out.signing_key = given.Text("--signing-key");
  out.recovery_key = given.Text("--recovery-key");
  out.history = given.Text("--history");
  out.keep = static_cast<int>(*given.Number("--keep"));
  if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
    out.timeout_seconds = static_cast<int>(*seconds);
  }
  out.positional = given.Positional();
  const std::string steering = ReadSteering(given, out.steering);
  if (!steering.empty()) {
    exit_code = UsageError(kHelp, steering);
    return false;
  }
  if (!out.recovery_key.empty() && !out.settings.empty()) {
    exit_code = UsageError(kHelp,
                           "--recovery-key goes with --signing-key; --settings takes the "
                           "file's RecoveryKey=");
    return false;
  }
  if (out.positional.size() < 3) {
    exit_code =
        UsageError(kHelp, "expects the key file, the release folder and the ftp:// address");
    return false;
  }
  if (out.settings.empty() == out.signing_key.empty()) {
    exit_code = UsageError(kHelp, "expects one of --settings versao.ini or --signing-key KEY");
    return false;
  }
  if (out.signing_key == "-" && out.positional[0] == "-") {
    exit_code =
        UsageError(kHelp, "only one of KEYFILE and --signing-key may be \"-\" (standard input)");
    return false;
  }
  if (given.Has("--keep") && out.history.empty()) {
    exit_code = UsageError(kHelp, "--keep goes with --history DIR");
    return false;
  }
  return true;
}

}  // namespace

int PublishCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  PublishRun run;
  int exit_code = kExitUsage;
  if (!ReadArguments(args, run.arguments, exit_code)) return exit_code;
  return ExitCodeOf(RunPublish(run), kHelp);
}

}  // namespace versao
