#include "tools/commands/publish_command.h"

#include <iostream>

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/interrupt_cleanup.h"
#include "platform/secret.h"
#include "platform/terminal.h"
#include "server/connection_profile.h"
#include "server/release/install_state_file.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "server/settings/update_settings.h"
#include "tools/release/publish_guards.h"
#include "tools/release/release_files.h"
#include "tools/release/release_manifest_making.h"
#include "tools/release/signing_key_source.h"
#include "tools/server/account_password.h"
#include "tools/server/ftp_url.h"
#include "tools/server/interrupt_waker.h"
#include "tools/server/publish_history.h"
#include "tools/server/publish_recovery.h"
#include "tools/server/publish_session.h"
#include "tools/server/release_upload.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"
#include "tools/support/command_support.h"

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
    {.name = "--dry-run",
     .help = "logs in and only looks: the versions, what it would upload and\n"
             "what it would remove. With --history it shows each frame's size\n"
             "beside the build's and changes nothing in DIR.\n"},
    {.name = "--timeout",
     .kind = OptionKind::kNumber,
     .value = "SECONDS",
     .help = "bounds each wait for the server.\n",
     .default_text = "the updater's own, for a reply and for data",
     .lowest = 1,
     .highest = 3600,
     .unit = "seconds"},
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
    "       [--history DIR [--keep N]] (--settings versao.ini | --signing-key KEY)\n"
    "       KEYFILE RELEASE ftp://USER@HOST[:PORT]/[REMOTESITEFOLDER]",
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
    "\n"
    "Refused before anything is written: a key that does not belong to the\n"
    "SigningKey; a new kestrunen.exe older than the build the server's manifest\n"
    "lists or than the installed one; a server manifest that the key does not\n"
    "verify (unless --new-key); a Windows executable without a file version\n"
    "(unless --allow-unversioned).\n"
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

struct PublishArguments {
  bool dry_run = false;
  std::string history;
  int keep = kDefaultKeptBuilds;
  bool new_key = false;
  bool allow_unversioned = false;
  std::optional<int> timeout_seconds;
  std::string settings;
  std::string signing_key;
  std::vector<std::string> positional;
};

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
  out.history = given.Text("--history");
  out.keep = static_cast<int>(*given.Number("--keep"));
  if (const std::optional<std::int64_t> seconds = given.Number("--timeout")) {
    out.timeout_seconds = static_cast<int>(*seconds);
  }
  out.positional = given.Positional();
  if (out.positional.size() != 3) {
    exit_code =
        UsageError(kHelp, "expects the key file, the release folder and the ftp:// address");
    return false;
  }
  if (out.settings.empty() == out.signing_key.empty()) {
    exit_code = UsageError(kHelp, "expects one of --settings versao.ini or --signing-key KEY");
    return false;
  }
  if (given.Has("--keep") && out.history.empty()) {
    exit_code = UsageError(kHelp, "--keep goes with --history DIR");
    return false;
  }
  return true;
}

// What the key and the server's manifest allow; empty when publish may go
// on, and the highest serial installations may hold in `highest`.
std::string ServerManifestProblem(const RemoteManifest& remote, bool new_key,
                                  const std::vector<ReleaseFile>& files, std::int64_t& highest,
                                  CheckLines& lines) {
  using State = RemoteManifest::State;
  highest = 0;
  switch (remote.state) {
    case State::kMissing:
      lines.Ok("the server holds no release manifest yet: this is its first");
      return std::string();
    case State::kMalformed:
      return "the server's " + std::string(kManifestName) +
             " is signed with this key but cannot be read (" + remote.problem +
             "): publish cannot tell which serial installations hold; put a readable one back";
    case State::kUnsigned:
    case State::kBadSignature:
      if (!new_key) {
        return "the server's " + std::string(kManifestName) + " does not verify with this key (" +
               remote.problem +
               "): it was published with another key. Publishing with this one makes every "
               "installation whose versao.ini holds the old SigningKey refuse every update "
               "until it gets the new SigningKey; if that is the plan, give --new-key";
      }
      lines.Warn("the server's manifest does not verify with this key (" + remote.problem +
                 "); publishing with --new-key: every installation that still holds the old "
                 "SigningKey refuses this release and every later one");
      if (remote.manifest) highest = remote.manifest->serial;
      return std::string();
    case State::kGood:
      highest = remote.manifest->serial;
      return OlderThanListed(files, *remote.manifest);
  }
  return std::string();
}

// Ends the publish scope: the waker stops nothing more, so that the catching
// thread can end.
struct WakerRelease {
  InterruptWaker& waker;
  ~WakerRelease() { waker.Acknowledge(); }
};

}  // namespace

int PublishCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  PublishArguments arguments;
  int exit_code = kExitUsage;
  if (!ReadArguments(args, arguments, exit_code)) return exit_code;
  const std::string& key_file = arguments.positional[0];
  const std::string& release = arguments.positional[1];

  FtpUrl url;
  std::string error;
  if (!ParseFtpFolderUrl(arguments.positional[2], url, error)) return UsageError(kHelp, error);
  PublishTarget target;
  target.connection.host = url.host;
  target.connection.port = url.port;
  target.connection.user = url.user;
  target.site_folder = url.folder;

  std::optional<Bytes> signing_key;
  std::string key_origin;
  std::string installed_application;
  std::int64_t installed_serial = 0;
  TimeoutChoice settings_timeouts;
  if (!arguments.settings.empty()) {
    signing_key = KeyFromSettings(arguments.settings, error);
    if (!signing_key) return Failed(kHelp, error);
    key_origin = "the SigningKey of " + Quoted(arguments.settings);
    const UpdateSettings settings =
        ReadUpdateSettingsFile(arguments.settings, SystemCalendar().LocalMonth()).settings;
    const std::string disagreement =
        AddressDisagrees(url.host, url.port, url.folder, settings, arguments.settings);
    if (!disagreement.empty()) return Failed(kHelp, disagreement + "; nothing was sent");
    if (target.site_folder.empty()) target.site_folder = settings.RemoteSiteFolder;
    settings_timeouts = SettingsTimeouts(settings);
    const std::string folder = FolderOf(arguments.settings);
    installed_application = folder + kApplicationName;
    installed_serial = ReadInstallStateFile(folder + kStateFileName).serial;
  } else {
    signing_key = KeyFromText(arguments.signing_key);
    if (!signing_key) {
      return Failed(kHelp,
                    Quoted(arguments.signing_key) + " is not a base64 ECDSA P-256 SigningKey");
    }
    key_origin = "the SigningKey given";
  }
  if (target.site_folder.empty() || target.site_folder == "/") {
    return UsageError(kHelp, "the address names no RemoteSiteFolder");
  }
  target.connection.timeouts =
      MergeTimeouts(settings_timeouts, TimeoutOption(arguments.timeout_seconds));

  SecretText key;
  if (!PathExists(key_file) || !ReadWholeFile(key_file, key.text)) {
    return Failed(kHelp, "cannot read the key file " + Quoted(key_file));
  }
  std::optional<PublishHistory> history;
  if (!arguments.history.empty()) {
    history.emplace(SystemFileSystem(), arguments.history, arguments.keep);
    const std::string problem = history->Problem();
    if (!problem.empty()) return Failed(kHelp, "--history: " + problem + "; nothing was sent");
  }
  PublishPlan plan;
  try {
    plan.files = ReleaseFiles(release);
    CheckKeyBelongs(key.text, *signing_key);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message() + "; nothing was sent");
  }
  if (!installed_application.empty()) {
    const std::string older = OlderThanInstalled(plan.files, installed_application);
    if (!older.empty()) return Failed(kHelp, older + "; nothing was sent");
  }
  ReadVersions(plan.files);
  const std::string unversioned = UnversionedProblem(plan.files);
  if (!unversioned.empty() && !arguments.allow_unversioned) {
    return Failed(kHelp, unversioned + "; nothing was sent");
  }
  // Asked for before the digests, which take a while for a large build.
  std::optional<std::string> password =
      AccountPassword(target.connection.user, target.connection.host);
  if (!password) {
    return Failed(kHelp, "no password: set VERSAO_FTP_PASSWORD or run on a terminal");
  }
  target.connection.password = *password;
  WipeSecret(*password);
  try {
    DigestRelease(plan.files);
    SignRelease(plan.files, key.text, *signing_key);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message() + "; nothing was sent");
  }
  CheckLines lines;
  lines.SetSecret(target.connection.password);
  if (!unversioned.empty()) lines.Warn(unversioned);
  lines.Ok("read " + std::to_string(plan.files.size()) + " files; each signature holds with " +
           key_origin);
  if (history) {
    try {
      // ReleaseFiles puts kestrunen.exe, the new build, last.
      history->MakeFrames(plan.files.back(), lines);
    } catch (const Exception& failure) {
      return Failed(kHelp, failure.Message() + "; nothing was sent");
    }
  }

  WaitDisplay display(IsTerminal(StandardStream::kError), target.connection.timeouts);
  InterruptWaker waker;
  const CatchInterrupt interrupt([&waker] { waker.Wake(); });
  const WakerRelease release_waker{waker};
  PublishLedger ledger;
  ServerLook look;
  bool failed = false;
  {
    PublishSession session(target, lines, display, &waker);
    try {
      session.Connect();
      look = LookAtServer(session, target, *signing_key);
      for (const std::string& line : VersionLines(plan.files, look.manifest.manifest)) {
        lines.Say(line);
      }
      std::int64_t highest = 0;
      const std::string refused =
          ServerManifestProblem(look.manifest, arguments.new_key, plan.files, highest, lines);
      if (!refused.empty()) {
        lines.Say("published: nothing; the server keeps the previous release");
        return Failed(kHelp, refused + "; nothing was written");
      }
      if (installed_serial > highest) highest = installed_serial;
      plan.serial = SerialAfter(highest);
      ReleaseManifest manifest = ManifestOfRelease(plan.files, plan.serial);
      if (history) {
        history->AddServerBase(session, target, look, lines, display);
        plan.encoded = history->Frames(lines);
        ListFrames(plan.encoded, manifest);
      }
      plan.manifest = SignManifest(manifest, key.text, *signing_key);
      WipeSecret(key.text);
      PlanRemovals(target, look, plan);
      if (arguments.dry_run) {
        PrintPublishPlan(target, plan, lines);
        return kExitOk;
      }
      const int written = WriteChangedSignatures(plan.files);
      if (written > 0) {
        lines.Ok("wrote " + std::to_string(written) +
                 (written == 1 ? " signature" : " signatures") + " into " + Quoted(release) +
                 " for installations of the previous updater");
      }
      PutReleaseOnServer(session, target, plan, ledger, lines, display);
      if (history) history->Record(lines);
    } catch (const Exception& failure) {
      failed = true;
      lines.Fail(CatchInterrupt::Interrupted() ? std::string("interrupted") : failure.Message());
    }
  }
  if (failed) {
    const bool interrupted = CatchInterrupt::Interrupted();
    waker.Acknowledge();
    RecoverAfterFailure(target, plan, look, ledger, lines, display, interrupted);
    // Installations take the new build once its manifest is in place: it is
    // a base from then on. The oldest kept builds stay until a publish ends
    // well.
    if (history && ledger.Renamed(RemoteFolderOf(target, kManifestFolder) + kManifestName)) {
      history->Record(lines);
    }
    if (interrupted) CatchInterrupt::EndAsInterrupted();
    return Failed(kHelp, "the release was not published whole (see the lines above)");
  }
  VerifyRelease(target, plan, *signing_key, key_origin, lines, display, &waker,
                history ? PatchReference([&history](const std::string& base, std::string& why_not) {
                  return history->Reference(base, why_not);
                })
                        : PatchReference());
  if (history && !CatchInterrupt::Interrupted()) history->Prune(lines);
  if (CatchInterrupt::Interrupted()) {
    waker.Acknowledge();
    lines.Say("interrupted: the server holds the whole new release (serial " +
              std::to_string(plan.serial) + "); its check was cut short");
    CatchInterrupt::EndAsInterrupted();
  }
  const int failures = lines.Failures();
  if (failures != 0) {
    return Failed(kHelp, "published, but " + std::to_string(failures) +
                             (failures == 1 ? " check" : " checks") +
                             " of what the server now holds failed");
  }
  std::cout << "ok: the release is published and every file checks out as the updater checks "
               "it\n";
  return kExitOk;
}

}  // namespace versao
