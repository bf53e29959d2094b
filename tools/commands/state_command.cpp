/*
 * Turns a verified release manifest into the state file for new installations. StateCommand first
 * settles which keys count, then gets the manifest from an FTP server or from the disk, both
 * ending in the same RemoteManifest verdict. Only a good verdict leads to the write, which is the
 * last step that can fail. Wrong use, a source that cannot be read and a manifest that is refused
 * are told apart on the way, through a usage text, an exception and the verdict's state.
 */
#include "tools/commands/state_command.h"

#include <iostream>
#include <optional>

#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "server/release/install_state.h"
#include "server/server_connection.h"
#include "server/settings/update_settings.h"
#include "tools/commands/installation_trust.h"
#include "tools/release/signing_key_source.h"
#include "tools/server/account_password.h"
#include "tools/server/ftp_url.h"
#include "tools/server/publish_session.h"
#include "tools/server/remote_manifest.h"
#include "tools/support/command_support.h"
#include "tools/support/tool_options.h"

namespace versao {

namespace {

const ToolOption kOptions[] = {
    {.name = "--settings",
     .kind = OptionKind::kPath,
     .value = "versao.ini",
     .help = "the settings file the installer ships: the manifest must verify\n"
             "with a key such an installation trusts (the keys a versao.state\n"
             "beside it records, else its SigningKey; and its RecoveryKey). An\n"
             "address may then leave RemoteSiteFolder out.\n"},
    {.name = "--signing-key",
     .kind = OptionKind::kText,
     .value = "KEY",
     .help = "the one key, as base64, the manifest must verify with (one of\n"
             "--settings and --signing-key is needed).\n"},
    kTimeoutOption,
};

const CommandHelp kHelp = {
    "state",
    "[--timeout SECONDS] (--settings versao.ini | --signing-key KEY)\n"
    "       (ftp://USER@HOST[:PORT]/[REMOTESITEFOLDER] | release.manifest) OUT",
    "Writes OUT, the versao.state an installer ships beside versao.ini: the\n"
    "live release's serial, and the keys and servers its manifest names (no\n"
    "bucket: each installation draws its own). A new installation then never\n"
    "accepts a release older than the one it was installed with, and trusts\n"
    "and tries what the live release says.\n"
    "\n"
    "  ftp://USER@HOST[:PORT]/REMOTESITEFOLDER\n"
    "            the manifest read from REMOTESITEFOLDER/web/cliente/ as the\n"
    "            updater reads it. The password comes from VERSAO_FTP_PASSWORD\n"
    "            or is asked for on the terminal; never from the address.\n"
    "  release.manifest\n"
    "            a manifest on the disk (fetched or made), with its signature\n"
    "            beside it as release.manifest.sig.\n"
    "  OUT       written beside, flushed and renamed into place.\n"
    "\n"
    "A manifest that does not verify with the keys, or does not read as one, is\n"
    "refused and OUT is not touched. Exits 0 when OUT was written.\n",
    kOptions};

// A source without this start is taken as a path on the disk.
const char kAddressStart[] = "ftp://";

// The keys installations trust and their name for the lines, or a failure.
struct TrustChoice {
  // The manifest is judged against all of these; a key given with --signing-key stands here alone.
  std::vector<Bytes> keys;
  // Used in the message about a bad signature, to say which keys were tried.
  std::string origin;
  // Set only with --settings; it then supplies the folder an address leaves out and the base
  // timeouts.
  std::optional<UpdateSettings> settings;
};

// Expects exactly one of the two options to be present, which StateCommand checks first. On
// failure it returns nothing and fills why with the reason.
std::optional<TrustChoice> ChooseTrust(const ToolArguments& given, std::string& why) {
  TrustChoice trust;
  if (given.Has("--settings")) {
    const std::string path = given.Text("--settings");
    // Serves only as a gate here: settings without a usable SigningKey stop the command, while the
    // keys to trust come from TrustOf below.
    if (!KeyFromSettings(path, why)) return std::nullopt;
    trust.settings = ReadUpdateSettingsFile(path, SystemCalendar().LocalMonth()).settings;
    InstallationTrust installation = TrustOf(path, *trust.settings);
    trust.keys = std::move(installation.keys);
    trust.origin = installation.origin;
    return trust;
  }
  const std::optional<Bytes> key = KeyFromText(given.Text("--signing-key"));
  if (!key) {
    why = Quoted(given.Text("--signing-key")) + " is not a base64 ECDSA P-256 SigningKey";
    return std::nullopt;
  }
  trust.keys = {*key};
  trust.origin = "the SigningKey given";
  return trust;
}

// The manifest as the server holds it; throws a one-line failure.
RemoteManifest ReadFromServer(const std::string& address, const TrustChoice& trust,
                              std::optional<int> timeout_seconds, std::string& usage) {
  FtpUrl url;
  // Failures leave this function in two ways. A faulty address fills usage and returns an empty
  // manifest; trouble with the password or the server throws. The caller has to look at usage
  // before it judges the manifest.
  if (!ParseFtpFolderUrl(address, url, usage)) return {};
  PublishTarget target;
  target.connection.host = url.host;
  target.connection.port = url.port;
  target.connection.user = url.user;
  target.site_folder = url.folder;
  if ((target.site_folder.empty() || target.site_folder == "/") && trust.settings) {
    target.site_folder = trust.settings->RemoteSiteFolder;
  }
  // Tested again because there may be no settings, or their folder may be just as empty.
  if (target.site_folder.empty() || target.site_folder == "/") {
    usage = "the address names no RemoteSiteFolder";
    return {};
  }
  target.connection.timeouts =
      MergeTimeouts(trust.settings ? SettingsTimeouts(*trust.settings) : TimeoutChoice(),
                    TimeoutOption(timeout_seconds));
  // No password is an error for a named user, but anonymous goes on without one.
  if (std::optional<std::string> password = AccountPassword(url.user, url.host)) {
    target.connection.password = *password;
    // The connection has its own copy by now, so this one is wiped at once.
    WipeSecret(*password);
  } else if (url.user != "anonymous") {
    throw Exception("no password: set VERSAO_FTP_PASSWORD or run on a terminal");
  }
  TIdFTP ftp;
  ConnectToServer(ftp, target.connection).ThrowIfFailed();
  // From the login folder, by the paths the updater asks for.
  RemoteManifest remote =
      FetchManifestTrusting(ftp, trust.keys, RemoteFolderOf(target, kManifestFolder));
  // The manifest is already in hand, so trouble while saying goodbye must not turn a good read
  // into a failure.
  DropFailures([&] { ftp.Disconnect(); });
  return remote;
}

// Either file missing or unreadable throws, so JudgeManifest sees a text and signature that were
// both read. Its signature name is fixed: x.manifest needs x.manifest.sig.
RemoteManifest ReadFromDisk(const std::string& path, const TrustChoice& trust) {
  std::string text;
  std::string signature;
  if (!ReadWholeFile(path, text)) throw Exception("cannot read " + Quoted(path));
  const std::string signature_path = path + ".sig";
  if (!ReadWholeFile(signature_path, signature)) {
    throw Exception("cannot read the signature file " + Quoted(signature_path));
  }
  return JudgeManifest(text, signature, trust.keys);
}

}  // namespace

int StateCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) return UsageError(kHelp, problem);
  // Equal answers mean both options or neither, and both cases are refused.
  if (given.Has("--settings") == given.Has("--signing-key")) {
    return UsageError(kHelp, "expects one of --settings and --signing-key");
  }
  if (given.Positional().size() != 2) {
    return UsageError(kHelp, "expects the address or manifest, and the file to write");
  }
  const std::string& source = given.Positional()[0];
  const std::string& out = given.Positional()[1];
  std::string why;
  const std::optional<TrustChoice> trust = ChooseTrust(given, why);
  if (!trust) return Failed(kHelp, why);
  RemoteManifest remote;
  try {
    if (StartsWith(source, kAddressStart)) {
      std::optional<int> timeout;
      // Without the option the timeout stays empty, and the settings or the defaults decide.
      if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
        timeout = static_cast<int>(*seconds);
      }
      std::string usage;
      remote = ReadFromServer(source, *trust, timeout, usage);
      // Must come before the verdict below: after a usage problem the manifest is only a default
      // one.
      if (!usage.empty()) return UsageError(kHelp, usage);
    } else {
      remote = ReadFromDisk(source, *trust);
    }
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  // Here the manifest was obtained but is not acceptable. The return also guards the dereference
  // of remote.manifest that follows.
  if (!remote.Good()) {
    // Only a bad signature is a matter of keys, so only then does the line end with where they
    // came from.
    const bool signature = remote.state == RemoteManifest::State::kBadSignature;
    return Failed(kHelp, remote.problem + (signature ? " with " + trust->origin : "") +
                             ": no installation takes this release; " + Quoted(out) +
                             " was not written");
  }
  const ReleaseManifest& manifest = *remote.manifest;
  // Serial, keys and servers are the fields taken over; the bucket is left unset, since one
  // shipped to everybody would put all installations in the same one.
  InstallState state;
  state.serial = manifest.serial;
  state.keys = manifest.keys;
  state.servers = manifest.servers;
  // Each earlier failure has returned by now, so a refused source leaves an existing OUT as it
  // was.
  if (!SystemFileSystem().WriteAtomically(out, FormatInstallState(state))) {
    return Failed(kHelp, "cannot write " + Quoted(out));
  }
  std::cout << "ok: wrote " << Quoted(out) << ": serial " << manifest.serial << ", "
            << manifest.keys.size() << (manifest.keys.size() == 1 ? " key, " : " keys, ")
            << manifest.servers.size() << (manifest.servers.size() == 1 ? " server" : " servers")
            << ", no bucket\n";
  return kExitOk;
}

}  // namespace versao
