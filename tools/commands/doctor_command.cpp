/*
 * Runs the diagnosis from the arguments to the exit code, leaving the checks themselves to
 * LocalChecks and ServerChecks. One CheckLines object is shared by them all: it prints their
 * lines, gathers their failures, and supplies the count and exit code for Verdict. The settings
 * must be checked first, because the server list, the month's password and the trusted keys come
 * from them. When they cannot be used, the server part is reported as skipped; otherwise each
 * server gets a heading and its own run of checks, in the order an update would try them.
 */
#include "tools/commands/doctor_command.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/connection_profile.h"
#include "tools/commands/doctor_local_checks.h"
#include "tools/commands/doctor_server_checks.h"
#include "tools/support/check_lines.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// Used twice: by the parser to recognise the options, and by kHelp to describe them, so an option
// added here reaches both.
const ToolOption kOptions[] = {
    kTimeoutOption,
};

const CommandHelp kHelp = {
    "doctor", "[--timeout SECONDS] versao.ini",
    "What a support person runs on a customer's computer. With the settings\n"
    "file of an installation it checks, one line each (\"ok: ...\",\n"
    "\"failed: ... reason\", or \"skipped: ... (after ...)\" for a check that\n"
    "needs one that failed), what an update will meet:\n"
    "  - the settings the updater needs, and this month's password slot (every\n"
    "    problem of the file is listed, as \"check\" lists them);\n"
    "Then, under a heading \"server N of M: HOST:PORT (...)\" each, every server\n"
    "the installation tries, in its order: the servers its versao.state\n"
    "records (from the one its bucket chooses), then ServerHost. For each:\n"
    "  - the server's name resolves, and the account logs in with that password;\n"
    "  - the client folder RemoteSiteFolder/web/cliente/ can be entered;\n"
    "  - release.manifest and release.manifest.sig are there, the signature\n"
    "    holds with a key the installation trusts (the keys its versao.state\n"
    "    records, else its SigningKey; and its RecoveryKey), the manifest reads,\n"
    "    lists cliente/kestrunen.exe, and its serial is not below the one in the\n"
    "    installation's versao.state (one that cannot be read is reported);\n"
    "  - which share of installations takes the release (\"rollout: ...\"); its\n"
    "    expiry, a warning when fewer than 7 days are left, failed once past;\n"
    "    and the server and key lines it carries (\"manifest: ...\");\n"
    "  - kestrune.exe, kestrunen.exe and kestrunen.exe.sig are there, none empty,\n"
    "    and no SIZE of 2^31 or more (the updater's bar stops on it);\n"
    "  - kestrunen.exe, downloaded to a temporary file bounded by its manifest\n"
    "    entry, has the entry's size and SHA-256, and its kestrunen.exe.sig (for\n"
    "    installations of the previous updater) holds with the SigningKey;\n"
    "  - kestrunen.exe's file version is not below the installed kestrune.exe's\n"
    "    (when both carry one, the updater refuses an older build);\n"
    "  - kestrune.exe, the server's copy, matches its manifest entry (the\n"
    "    installed kestrune.exe too, when it is the same build: no download);\n"
    "  - each patch and packed copy the manifest lists, downloaded bounded by\n"
    "    its entry, matches it (size and SHA-256) and decodes into the listed\n"
    "    kestrunen.exe: a packed copy on its own, a patch against the installed\n"
    "    kestrune.exe when that is its base (another base is said, not decoded);\n"
    "  - files in the client folder that the manifest does not list, and\n"
    "    temporaries a stopped publish left, are named;\n"
    "  - when the installation has a \"Report\" folder without Report/versao.txt,\n"
    "    the report/ and schemas/ folders can be listed, the local folders the\n"
    "    refresh writes into are there, and each file the refresh would install\n"
    "    is in the manifest and matches it (and its N.sig holds); a file the\n"
    "    manifest does not list fails, as the refresh refuses it with a box.\n"
    "    Without a refresh due, unlisted files there are named as warnings.\n"
    "On a terminal a status line shows the download, and how long a silent\n"
    "server has been waited for. The temporary file is removed also on\n"
    "Ctrl+C. Nothing in the installation folder is changed. Exits 0 when\n"
    "every check passed. No password is printed.\n",
    kOptions};

// What doctor was asked to look at.
struct DoctorArguments {
  std::string settings_path;
  // Stays empty without --timeout, which is different from any number of seconds; the settings
  // file's timeouts are then the ones given.
  std::optional<int> timeout_seconds;
};

// False, with the exit code, for arguments that make no diagnosis.
bool ReadArguments(const std::vector<std::string>& args, DoctorArguments& out, int& exit_code) {
  // `exit_code` is written only on the paths that return false, and `out` only once the arguments
  // have parsed and there is exactly one settings file. UsageError both reports the problem and
  // gives the code to leave with.
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) {
    exit_code = UsageError(kHelp, problem);
    return false;
  }
  if (given.Positional().size() != 1) {
    exit_code = UsageError(kHelp, "expects one argument, the settings file");
    return false;
  }
  out.settings_path = given.Positional()[0];
  if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
    out.timeout_seconds = static_cast<int>(*seconds);
  }
  return true;
}

// Combines the timeouts of the settings file with those of the command line and hands them to the
// profiles. It needs a successful CheckSettings before it, since that call fills the settings and
// the month's password that the profiles carry.
std::vector<ConnectionProfile> Servers(const LocalChecks& local,
                                       const std::optional<int>& timeout_seconds) {
  return local.Profiles(
      MergeTimeouts(SettingsTimeouts(local.Settings()), TimeoutOption(timeout_seconds)));
}

// Without usable settings no server is asked; what needs one is skipped.
void SkipServerChecks(LocalChecks& local, CheckLines& lines) {
  // CanRun is called for its line, not its answer: CheckSettings has already named a blocker, so
  // this prints "skipped: the release files in the client folder (after the settings problems)".
  lines.CanRun("the release files in the client folder");
  // Whether a refresh is due depends only on the installation folder, so it can be told without
  // usable settings. When none is due, CheckRefreshDue prints its own line and there is nothing to
  // skip.
  if (local.CheckRefreshDue()) lines.CanRun("the report refresh folders");
}

// The exit code comes from the failures gathered in `lines`; warnings and skipped checks do not
// add to the count. One failure reads "1 check failed", three read "3 checks failed".
int Verdict(const CheckLines& lines) {
  const int failures = lines.Failures();
  if (failures == 0) return kExitOk;
  return FailedWith(kHelp,
                    std::to_string(failures) + (failures == 1 ? " check failed" : " checks failed"),
                    lines.ExitCode());
}

}  // namespace

int DoctorCommand(const std::vector<std::string>& args) {
  // Help is answered before the arguments are read, so asking for it needs no settings file.
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  DoctorArguments arguments;
  int exit_code = kExitUsage;
  if (!ReadArguments(args, arguments, exit_code)) return exit_code;
  // Declared before `local`, which keeps a reference to it: locals are destroyed in reverse order,
  // so the lines outlive the checks that write to them.
  CheckLines lines;
  LocalChecks local(arguments.settings_path, lines);
  if (!local.CheckSettings()) {
    SkipServerChecks(local, lines);
    return Verdict(lines);
  }
  const std::vector<ConnectionProfile> servers = Servers(local, arguments.timeout_seconds);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    lines.Say("server " + std::to_string(i + 1) + " of " + std::to_string(servers.size()) + ": " +
              servers[i].host + ":" + std::to_string(servers[i].port) + " (" +
              local.ServerOrigin(servers[i]) + ")");
    // A new ServerChecks is made for each server, while `local` and `lines` carry over. The loop
    // does not stop at a failing server, so one run covers the whole list and the verdict adds up
    // the failures of all of them.
    ServerChecks(local, servers[i], lines).Run();
  }
  return Verdict(lines);
}

}  // namespace versao
