/*
 * Turns the command line of publish into a PublishRun and hands it on. kOptions is the table the
 * arguments are read by and is also part of kHelp, so an option and its help text stay together.
 * ReadArguments copies what was given into PublishArguments and refuses combinations that
 * contradict each other, before RunPublish is called. RunPublish does the work, and ExitCodeOf
 * turns the end it reports into the exit code.
 */
#include "tools/commands/publish_command.h"

#include <optional>
#include <string>
#include <vector>

#include "tools/commands/publish_phases.h"
#include "tools/release/build_history.h"
#include "tools/release/release_steering.h"
#include "tools/release/serial_choice.h"
#include "tools/server/publish_lock.h"
#include "tools/support/command_support.h"
#include "tools/support/tool_options.h"

namespace versao {

namespace {

// ReadArguments looks options up by these names, so a name changed here must be changed there too.
// Entries such as --dry-run set no kind and are asked for with Has(); those with a kind carry a
// value, read with Text() or Number(). --keep alone in the entries written out here has a default
// and a range (1 to kMostKeptBuilds). The k...Option entries are defined elsewhere, and the
// steering ones are read through ReadSteering.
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
    kSerialOption,
    kStateOption,
    {.name = "--republish",
     .help = "publishes a build the server's manifest already lists (the same\n"
             "SHA-256 or file version) again, under a new serial.\n"},
    {.name = "--drop-frames",
     .help = "without --history, removes the patches and packed copies the live\n"
             "manifest lists; every installation then downloads the whole build.\n"},
    {.name = "--break-lock",
     .kind = OptionKind::kText,
     .value = "AGE",
     .help = "removes a destination's lock (RemoteSiteFolder/.versao-lock/) that a\n"
             "publish cut off left, when it is at least AGE old: a whole number\n"
             "and s, m, h or d (30m, 2h, 1d). A younger lock still refuses.\n"},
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

// The usage lines and the long text are written by hand, while the options come from kOptions,
// passed last. A new option therefore needs its entry in the table and a place in the usage lines;
// a changed refusal needs its paragraph here changed as well.
const CommandHelp kHelp = {
    "publish",
    "[--dry-run] [--timeout SECONDS] [--new-key] [--allow-unversioned]\n"
    "       [--break-lock AGE] [--history DIR [--keep N]]\n"
    "       [--add-key PUB]... [--drop-key PUB]... [--trust-key PUB]...\n"
    "       [--server HOST[:PORT]]... [--rollout P] [--expires-in DAYS] [--rollback]\n"
    "       [--serial N] [--state FILE] [--republish] [--drop-frames]\n"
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
    "file version (unless --allow-unversioned); a kestrunen.exe the server's\n"
    "manifest already lists, by SHA-256 or file version (unless --republish);\n"
    "without --history, a server manifest that lists patches or packed copies\n"
    "(unless --drop-frames); a serial that does not rise (see below).\n"
    "\n"
    "The manifest (release.manifest, serial one above the server's, and\n"
    "release.manifest.sig) lists every file with its size, SHA-256 and version.\n"
    "FILE.sig, for installations of the previous updater, is written beside\n"
    "each file in RELEASE when it changes, and uploaded with it. Each file goes\n"
    "up under a temporary name (NAME.versao-partial.sig), is checked by SIZE and\n"
    "downloaded back, and only then is renamed into place; the manifest and its\n"
    "signature go last; then report/ and schemas/ files the new manifest does\n"
    "not list are removed. A live file is never deleted nor renamed over: each\n"
    "old file is moved aside (NAME.versao-prev.sig) before its new one goes in\n"
    "and removed only once the new manifest and its signature are in. After a\n"
    "failure, or Ctrl+C, before that, the previous release is put back; this\n"
    "run's temporaries are removed and the lines say what the server holds.\n"
    "One publish at a time per destination: a lock folder\n"
    "(REMOTESITEFOLDER/.versao-lock/) is made before anything is written and\n"
    "removed at the end; a publish that finds it refuses (exit 5), naming\n"
    "its holder. The next publish puts back what a publish cut off left\n"
    "aside, where the live manifest names its bytes.\n"
    "Afterwards every file is downloaded over a fresh login and compared with\n"
    "the manifest; exits 0 only when all passed. A progress line shows on a\n"
    "terminal.\n"
    "\n"
    "publish keeps the serial it last put on each destination (HOST:PORT/FOLDER)\n"
    "in versao-serials.txt, in DIR with --history, else beside KEYFILE, and\n"
    "never goes at or below it, whatever the server holds. Back it up with the\n"
    "key. A server manifest that cannot be read (any refusal that does not\n"
    "plainly say it is not there) stops publish.\n",
    kOptions};

// False, with the exit code, for arguments that make no publish.
bool ReadArguments(const std::vector<std::string>& args, PublishArguments& out, int& exit_code) {
  // The checks below run in order and the first that fails decides the message. Each one sets
  // exit_code through UsageError before returning false, and out may then be filled only in part,
  // so the caller must not use it.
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
  // Dereferenced without a test because --keep has a default number in kOptions. Removing that
  // default would make this read an empty optional when the option is not given.
  out.keep = static_cast<int>(*given.Number("--keep"));
  // Without the option timeout_seconds keeps the value PublishArguments starts with, so that a
  // timeout from the settings file can still count later.
  if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
    out.timeout_seconds = static_cast<int>(*seconds);
  }
  out.serial = given.Number("--serial");
  out.state_file = given.Text("--state");
  out.republish = given.Has("--republish");
  out.drop_frames = given.Has("--drop-frames");
  out.positional = given.Positional();
  // An age that does not parse is refused here, since an empty break_lock would otherwise look the
  // same as the option not being given. "30m" and "2h" are ages; a bare "30" has no unit and is
  // not in the form the message asks for.
  if (given.Has("--break-lock")) {
    out.break_lock = ParseLockAge(given.Text("--break-lock"));
    if (!out.break_lock) {
      exit_code = UsageError(kHelp,
                             "--break-lock takes an age: a whole number and s, m, h or d "
                             "(30m, 2h)");
      return false;
    }
  }
  // ReadSteering fills out.steering and answers with the reason when the steering options do not
  // fit; an empty text means they do.
  const std::string steering = ReadSteering(given, out.steering);
  if (!steering.empty()) {
    exit_code = UsageError(kHelp, steering);
    return false;
  }
  // With --settings the RecoveryKey is read from the file, so a second one on the command line
  // would leave it open which of the two counts.
  if (!out.recovery_key.empty() && !out.settings.empty()) {
    exit_code = UsageError(kHelp,
                           "--recovery-key goes with --signing-key; --settings takes the "
                           "file's RecoveryKey=");
    return false;
  }
  // The key file, the release folder and at least one address. Whatever follows the third is a
  // further address, which is why there is no upper limit. This check must stay ahead of the use
  // of positional[0] below.
  if (out.positional.size() < 3) {
    exit_code =
        UsageError(kHelp, "expects the key file, the release folder and the ftp:// address");
    return false;
  }
  // The two sides are equal when both options are missing or both are given, and either case is
  // refused; exactly one of them passes. With --settings versao.ini alone, for instance, it
  // compares false with true and goes on.
  if (out.settings.empty() == out.signing_key.empty()) {
    exit_code = UsageError(kHelp, "expects one of --settings versao.ini or --signing-key KEY");
    return false;
  }
  // Standard input can be read to its end only once, so the private key and the SigningKey cannot
  // both come from it.
  if (out.signing_key == "-" && out.positional[0] == "-") {
    exit_code =
        UsageError(kHelp, "only one of KEYFILE and --signing-key may be \"-\" (standard input)");
    return false;
  }
  // Asks whether the option was given, not what its number is: out.keep holds the default even
  // when nobody typed --keep, and testing it would refuse every publish without --history.
  if (given.Has("--keep") && out.history.empty()) {
    exit_code = UsageError(kHelp, "--keep goes with --history DIR");
    return false;
  }
  return true;
}

}  // namespace

// Help is answered first, so it works with arguments that would otherwise be refused. The run
// object lives through the whole command: it starts with the arguments, and RunPublish adds keys,
// targets, plan and locks to it as the phases go by.
int PublishCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  PublishRun run;
  int exit_code = kExitUsage;
  if (!ReadArguments(args, run.arguments, exit_code)) return exit_code;
  return ExitCodeOf(RunPublish(run), kHelp);
}

}  // namespace versao
