/*
 * Runs the command that signs a live release again. It turns the command line into
 * PublishArguments with the resign flag set, then hands them to the same RunPublish that serves
 * publish, so the phases themselves are not here. Only the arguments are checked at this point: a
 * wrong combination ends the command with a usage error before RunPublish starts. One option table
 * feeds both the parser and the help.
 */
#include "tools/commands/resign_command.h"

#include <optional>
#include <string>
#include <vector>

#include "tools/commands/publish_phases.h"
#include "tools/release/release_steering.h"
#include "tools/release/serial_choice.h"
#include "tools/support/command_support.h"
#include "tools/support/tool_options.h"

namespace versao {

namespace {

// Rows without a kind, such as --dry-run, are plain switches, asked for with Has. The limits of
// --rollout follow from buckets 0 to 99 and the test "below P": 1 lets in bucket 0 alone, 100 lets
// in every bucket, and 0 would let in none.
const ToolOption kOptions[] = {
    {.name = "--settings",
     .kind = OptionKind::kPath,
     .value = "versao.ini",
     .help = "the SigningKey and RecoveryKey the installations hold, from an\n"
             "installation's settings. The first address must then name its\n"
             "host, port and RemoteSiteFolder (the folder may be left out).\n"},
    {.name = "--signing-key",
     .kind = OptionKind::kText,
     .value = "KEY",
     .help = "the SigningKey the installations hold, as base64 (one of\n"
             "--settings and --signing-key is needed).\n"},
    kRecoveryKeyOption,
    kExpiresInOption,
    kAddKeyOption,
    kDropKeyOption,
    kTrustKeyOption,
    kServerOption,
    {.name = "--rollout",
     .kind = OptionKind::kNumber,
     .value = "P",
     .help = "only installations whose bucket (0-99, drawn once) is below P take\n"
             "the release.\n",
     .default_text = "the live manifest's rollout",
     .lowest = 1,
     .highest = 100,
     .unit = "percent"},
    {.name = "--dry-run",
     .help = "logs in and only looks: the steering lines the new manifest\n"
             "would carry, and what it would put in place.\n"},
    kTimeoutOption,
    kSerialOption,
    kStateOption,
};

const CommandHelp kHelp = {
    "resign",
    "[--dry-run] [--timeout SECONDS] [--expires-in DAYS] [--add-key PUB]... [--trust-key PUB]...\n"
    "       [--drop-key PUB]... [--server HOST[:PORT]]... [--rollout P] [--serial N] [--state "
    "FILE]\n"
    "       (--settings versao.ini | --signing-key KEY [--recovery-key KEY])\n"
    "       KEYFILE ftp://USER@HOST[:PORT]/[REMOTESITEFOLDER]...",
    "Signs the release the server holds again: the same files, the serial one\n"
    "higher, and the steering lines the options choose (keys and servers as\n"
    "publish carries them forward; the expiry only with --expires-in; the\n"
    "rollout and allow-older-build as the live manifest has them). For a\n"
    "release about to expire, or to name keys or servers without a new build.\n"
    "\n"
    "  KEYFILE   the maker's private key (PEM), one installations trust.\n"
    "  ftp://USER@HOST[:PORT]/REMOTESITEFOLDER\n"
    "            an account that may write; several: each gets the same\n"
    "            manifest under one serial, and every one must list the same\n"
    "            files. The password comes from VERSAO_FTP_PASSWORD or is\n"
    "            asked for on the terminal.\n"
    "\n"
    "Refused before anything is written: a live manifest that no key\n"
    "installations trust verifies; a key file installations do not trust; a\n"
    "manifest that would name no key. Only release.manifest and its\n"
    "signature go up, under temporary names, checked by SIZE and downloaded\n"
    "back before they are renamed into place; then the manifest is read over\n"
    "a fresh login as the updater reads it.\n"
    "\n"
    "publish keeps the serial it last put on each destination (HOST:PORT/FOLDER)\n"
    "in versao-serials.txt, in DIR with --history, else beside KEYFILE, and\n"
    "never goes at or below it, whatever the server holds. Back it up with the\n"
    "key. A server manifest that cannot be read (any refusal that does not\n"
    "plainly say it is not there) stops publish.\n",
    kOptions};

// Returns true with `exit_code` untouched, or false with it set to what UsageError gave. After
// false, `out` may be partly filled and must not be used.
bool ReadArguments(const std::vector<std::string>& args, PublishArguments& out, int& exit_code) {
  ToolArguments given;
  std::string problem = ReadToolArguments(args, kOptions, given);
  // The steering options are read from the same parsed arguments, and only if parsing found no
  // problem, so the first problem is the one reported.
  if (problem.empty()) problem = ReadSteering(given, out.steering);
  if (!problem.empty()) {
    exit_code = UsageError(kHelp, problem);
    return false;
  }
  // Fields with no option here, such as `keep`, `republish` and `break_lock`, stay at their
  // defaults.
  out.resign = true;
  out.dry_run = given.Has("--dry-run");
  out.settings = given.Text("--settings");
  out.signing_key = given.Text("--signing-key");
  out.recovery_key = given.Text("--recovery-key");
  // Without the option the field stays empty, which keeps "not given" apart from any number.
  if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
    out.timeout_seconds = static_cast<int>(*seconds);
  }
  out.serial = given.Number("--serial");
  out.state_file = given.Text("--state");
  out.positional = given.Positional();
  // KEYFILE and at least one address; there is no upper limit, as each further word is another
  // destination.
  if (out.positional.size() < 2) {
    exit_code = UsageError(kHelp, "expects the key file and the ftp:// address");
    return false;
  }
  // Equal emptiness means both or neither were given, and both cases are refused. An option given
  // an empty text counts as left out.
  if (out.settings.empty() == out.signing_key.empty()) {
    exit_code = UsageError(kHelp, "expects one of --settings versao.ini or --signing-key KEY");
    return false;
  }
  // Exactly one key source is set by now, so a recovery key passes only beside --signing-key,
  // where it remains optional.
  if (!out.recovery_key.empty() && !out.settings.empty()) {
    exit_code = UsageError(kHelp,
                           "--recovery-key goes with --signing-key; --settings takes the "
                           "file's RecoveryKey=");
    return false;
  }
  return true;
}

}  // namespace

int ResignCommand(const std::vector<std::string>& args) {
  // Comes before the parsing, so help can be had without a key file or an address.
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  PublishRun run;
  int exit_code = kExitUsage;
  if (!ReadArguments(args, run.arguments, exit_code)) return exit_code;
  return ExitCodeOf(RunPublish(run), kHelp);
}

}  // namespace versao
