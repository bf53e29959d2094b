/*
 * Checks one settings file offline and turns what it finds into lines and an exit code. A single
 * call to ReadUpdateSettingsFile supplies both halves of the output: its problems drive the
 * problem lines, the key hint and the exit code, while its settings feed ShowTrustAndServers. The
 * trust and server lines depend only on a SigningKey having been read, so they can follow problems
 * as well as the ok line. No server is contacted: the server list is worked out from the settings
 * and the state recorded beside them.
 */
#include "tools/commands/check_command.h"

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/signing_key_form.h"
#include "server/connection_profile.h"
#include "server/release/install_state.h"
#include "server/settings/settings_table.h"
#include "server/settings/update_settings.h"
#include "tools/commands/installation_trust.h"
#include "tools/support/command_support.h"
#include "tools/support/line_output.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "check", "versao.ini",
    "Reads the settings file the way the updater reads it and prints every\n"
    "problem at once, one line each (\"problem: ...\", in the updater's own\n"
    "Portuguese words): missing or repeated keys, a bad port, a SigningKey that\n"
    "is not an ECDSA P-256 public key in its one accepted form (the 91-byte\n"
    "DER form, with a hint on how to make it), passwords missing for any of the eight\n"
    "month slots, a password kept in clear where it can be protected (run\n"
    "\"versao-tool protect\"), and clear passwords in a file that other users may\n"
    "read. No password is ever printed. Exits 0 only when there is no problem.\n"
    "\n"
    "Then, when the SigningKey reads, what the installation trusts and tries,\n"
    "with the versao.state beside the file: \"trusts: key ... (...)\" for each\n"
    "key a manifest may be signed with (the keys versao.state records, else the\n"
    "SigningKey; and the RecoveryKey), and \"tries: N. HOST:PORT (...)\" for each\n"
    "server in the order an update tries them (the recorded servers from the\n"
    "one its bucket chooses, then ServerHost).\n"};

// A problem of the file: a failed check, as a script reads it.
void Problem(const std::string& text) {
  // With JSON lines the failed kind already marks the line as a problem, so the "problem: " prefix
  // is added only to the plain text form.
  if (JsonLines()) {
    PrintLine(LineKind::kFailed, text);
  } else {
    PrintLine(LineKind::kSay, "problem: " + text);
  }
}

// What an installation with these settings trusts and tries, one line each.
void ShowTrustAndServers(const std::string& path, const UpdateSettings& settings) {
  const InstallationTrust trust = TrustOf(path, settings);
  const InstallState& recorded = trust.recorded;
  // The names run parallel to the keys: names[i] describes keys[i], so both lists must stay in the
  // same order and of the same length.
  for (std::size_t i = 0; i < trust.keys.size(); ++i) {
    PrintLine(LineKind::kSay,
              "trusts: key " + Base64Encode(trust.keys[i]) + " (" + trust.names[i] + ")");
  }
  // The password is left empty and the timeouts at their defaults because these profiles are only
  // printed, never connected to. An installation without a recorded bucket counts as bucket 0.
  const std::vector<ConnectionProfile> servers = UpdateServerProfiles(
      settings, std::string(), {}, recorded.servers, recorded.bucket.value_or(0));
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // The origin is found by comparing host and port with the recorded servers. A ServerHost equal
    // to a recorded server in both is therefore shown as recorded; the same host on another port
    // is not.
    bool is_recorded = false;
    for (const ManifestServer& server : recorded.servers) {
      is_recorded =
          is_recorded || (server.host == servers[i].host && server.port == servers[i].port);
    }
    PrintLine(LineKind::kSay,
              "tries: " + std::to_string(i + 1) + ". " + servers[i].host + ":" +
                  std::to_string(servers[i].port) + " (" +
                  (is_recorded ? std::string("recorded in ") + kStateFileName : "ServerHost") +
                  ")");
  }
}

}  // namespace

int CheckCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 1) return UsageError(kHelp, "expects one argument, the settings file");
  const std::string& path = args[0];
  // The month only decides which missing password blocks this month's update;
  // every slot missing is reported either way.
  const SettingsReading reading = ReadUpdateSettingsFile(path, SystemCalendar().LocalMonth());
  // Collected over the whole loop, so the hint about the key's form is printed once, after the
  // last problem, however many problems call for it.
  bool key_problem = false;
  for (const SettingsProblem& problem : reading.problems) {
    Problem(OneLine(problem.text));
    // A problem's key may have no row in the settings table; the null test below keeps such a
    // problem from asking for the hint.
    const SettingRow* row = FindSettingRow(problem.key);
    key_problem =
        key_problem || (row != nullptr && row->check_shows == CheckShows::kProblemAndKeyFormHint);
  }
  if (key_problem) PrintLine(LineKind::kSay, std::string("hint: ") + kSigningKeyFormAdvice);
  // The first line says whether the file is fit; what it trusts comes after.
  if (reading.problems.empty()) {
    PrintLine(LineKind::kOk,
              Quoted(path) + " has every key, all eight passwords and a valid SigningKey");
  }
  // Tested apart from the problems: a file that only lacks a password, say, still shows its keys
  // and servers before the command fails.
  if (!reading.settings.SigningKey.empty()) ShowTrustAndServers(path, reading.settings);
  if (!reading.problems.empty()) {
    const size_t count = reading.problems.size();
    // A file that cannot be read is the local kind of failure.
    std::string contents;
    // The file is read again only to choose the exit code, since the problem list alone does not
    // tell a file that cannot be opened from one with bad contents. The contents themselves are
    // not used.
    const bool readable = PathExists(path) && ReadWholeFile(path, contents);
    return FailedWith(
        kHelp,
        std::to_string(count) + (count == 1 ? " problem in " : " problems in ") + Quoted(path),
        readable ? kExitFailed : kExitLocal);
  }
  return kExitOk;
}

}  // namespace versao
