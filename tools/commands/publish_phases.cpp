#include "tools/commands/publish_phases.h"

#include <iostream>

#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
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
#include "tools/server/publish_recovery.h"

namespace versao {

namespace {

PublishEnd Usage(std::string reason) {
  return PublishEnd{PublishEnd::Kind::kUsage, std::move(reason)};
}

PublishEnd Failure(std::string reason) {
  return PublishEnd{PublishEnd::Kind::kFailed, std::move(reason)};
}

// Where the release goes, the SigningKey, and with --settings the installed
// build and serial it must not go below.
PhaseResult ReadTargetAndKey(PublishRun& run) {
  const PublishArguments& arguments = run.arguments;
  FtpUrl url;
  std::string error;
  if (!ParseFtpFolderUrl(arguments.positional[2], url, error)) return Usage(error);
  PublishTarget target;
  target.connection.host = url.host;
  target.connection.port = url.port;
  target.connection.user = url.user;
  target.site_folder = url.folder;

  TimeoutChoice settings_timeouts;
  if (!arguments.settings.empty()) {
    run.signing_key = KeyFromSettings(arguments.settings, error);
    if (!run.signing_key) return Failure(error);
    run.key_origin = "the SigningKey of " + Quoted(arguments.settings);
    const UpdateSettings settings =
        ReadUpdateSettingsFile(arguments.settings, SystemCalendar().LocalMonth()).settings;
    const std::string disagreement =
        AddressDisagrees(url.host, url.port, url.folder, settings, arguments.settings);
    if (!disagreement.empty()) return Failure(disagreement + "; nothing was sent");
    if (target.site_folder.empty()) target.site_folder = settings.RemoteSiteFolder;
    settings_timeouts = SettingsTimeouts(settings);
    const std::string folder = FolderOf(arguments.settings);
    run.installed_application = folder + kApplicationName;
    run.installed_serial = ReadInstallStateFile(folder + kStateFileName).state.serial;
  } else {
    run.signing_key = KeyFromText(arguments.signing_key);
    if (!run.signing_key) {
      return Failure(Quoted(arguments.signing_key) + " is not a base64 ECDSA P-256 SigningKey");
    }
    run.key_origin = "the SigningKey given";
  }
  if (target.site_folder.empty() || target.site_folder == "/") {
    return Usage("the address names no RemoteSiteFolder");
  }
  run.timeouts = MergeTimeouts(settings_timeouts, TimeoutOption(arguments.timeout_seconds));
  target.connection.timeouts = run.timeouts;
  run.targets.push_back(std::move(target));
  return std::nullopt;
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

}  // namespace

ServerWaits::ServerWaits(const FtpTimeouts& timeouts)
    : display(IsTerminal(StandardStream::kError), timeouts), interrupt_([this] { waker.Wake(); }) {}

PhaseResult PrepareLocally(PublishRun& run) {
  if (PhaseResult end = ReadTargetAndKey(run)) return end;
  const PublishArguments& arguments = run.arguments;
  const std::string& key_file = arguments.positional[0];
  if (!PathExists(key_file) || !ReadWholeFile(key_file, run.key.text)) {
    return Failure("cannot read the key file " + Quoted(key_file));
  }
  if (!arguments.history.empty()) {
    run.history.emplace(SystemFileSystem(), arguments.history, arguments.keep);
    const std::string problem = run.history->Problem();
    if (!problem.empty()) return Failure("--history: " + problem + "; nothing was sent");
  }
  PublishPlan& plan = run.plan;
  try {
    plan.files = ReleaseFiles(arguments.positional[1]);
    CheckKeyBelongs(run.key.text, *run.signing_key);
  } catch (const Exception& failure) {
    return Failure(failure.Message() + "; nothing was sent");
  }
  if (!run.installed_application.empty()) {
    const std::string older = OlderThanInstalled(plan.files, run.installed_application);
    if (!older.empty()) return Failure(older + "; nothing was sent");
  }
  ReadVersions(plan.files);
  const std::string unversioned = UnversionedProblem(plan.files);
  if (!unversioned.empty() && !arguments.allow_unversioned) {
    return Failure(unversioned + "; nothing was sent");
  }
  // Asked for before the digests, which take a while for a large build.
  for (PublishTarget& target : run.targets) {
    std::optional<std::string> password =
        AccountPassword(target.connection.user, target.connection.host);
    if (!password) return Failure("no password: set VERSAO_FTP_PASSWORD or run on a terminal");
    target.connection.password = *password;
    WipeSecret(*password);
    run.lines.SetSecret(target.connection.password);
  }
  try {
    DigestRelease(plan.files);
    SignRelease(plan.files, run.key.text, *run.signing_key);
  } catch (const Exception& failure) {
    return Failure(failure.Message() + "; nothing was sent");
  }
  CheckLines& lines = run.lines;
  if (!unversioned.empty()) lines.Warn(unversioned);
  lines.Ok("read " + std::to_string(plan.files.size()) + " files; each signature holds with " +
           run.key_origin);
  if (run.history) {
    try {
      // ReleaseFiles puts kestrunen.exe, the new build, last.
      run.history->MakeFrames(plan.files.back(), lines);
    } catch (const Exception& failure) {
      return Failure(failure.Message() + "; nothing was sent");
    }
  }
  return std::nullopt;
}

PhaseResult PutOnServer(PublishRun& run, const PublishTarget& target, ServerWaits& waits,
                        ServerVisit& visit) {
  CheckLines& lines = run.lines;
  PublishPlan& plan = run.plan;
  std::optional<PublishHistory>& history = run.history;
  PublishSession session(target, lines, waits.display, &waits.waker);
  try {
    session.Connect();
    visit.look = LookAtServer(session, target, *run.signing_key);
    for (const std::string& line : VersionLines(plan.files, visit.look.manifest.manifest)) {
      lines.Say(line);
    }
    std::int64_t highest = 0;
    const std::string refused = ServerManifestProblem(visit.look.manifest, run.arguments.new_key,
                                                      plan.files, highest, lines);
    if (!refused.empty()) {
      lines.Say("published: nothing; the server keeps the previous release");
      return Failure(refused + "; nothing was written");
    }
    const std::int64_t installed_serial = run.installed_serial;
    if (installed_serial > highest) highest = installed_serial;
    plan.serial = SerialAfter(highest);
    ReleaseManifest manifest = ManifestOfRelease(plan.files, plan.serial);
    if (history) {
      history->AddServerBase(session, target, visit.look, lines, waits.display);
      plan.encoded = history->Frames(lines);
      ListFrames(plan.encoded, manifest);
    }
    plan.manifest = SignManifest(manifest, run.key.text, *run.signing_key);
    WipeSecret(run.key.text);
    PlanRemovals(target, visit.look, plan);
    if (run.arguments.dry_run) {
      PrintPublishPlan(target, plan, lines);
      return PublishEnd{PublishEnd::Kind::kDone, std::string()};
    }
    const int written = WriteChangedSignatures(plan.files);
    if (written > 0) {
      lines.Ok("wrote " + std::to_string(written) + (written == 1 ? " signature" : " signatures") +
               " into " + Quoted(run.arguments.positional[1]) +
               " for installations of the previous updater");
    }
    PutReleaseOnServer(session, target, plan, visit.ledger, lines, waits.display);
    if (history) history->Record(lines);
  } catch (const Exception& failure) {
    visit.failed = true;
    lines.Fail(CatchInterrupt::Interrupted() ? std::string("interrupted") : failure.Message());
  }
  return std::nullopt;
}

PublishEnd RecoverServer(PublishRun& run, const PublishTarget& target, ServerWaits& waits,
                         ServerVisit& visit) {
  std::optional<PublishHistory>& history = run.history;
  const PublishLedger& ledger = visit.ledger;
  CheckLines& lines = run.lines;
  const bool interrupted = CatchInterrupt::Interrupted();
  waits.waker.Acknowledge();
  RecoverAfterFailure(target, run.plan, visit.look, visit.ledger, lines, waits.display,
                      interrupted);
  // Installations take the new build once its manifest is in place: it is
  // a base from then on. The oldest kept builds stay until a publish ends
  // well.
  if (history && ledger.Renamed(RemoteFolderOf(target, kManifestFolder) + kManifestName)) {
    history->Record(lines);
  }
  if (interrupted) CatchInterrupt::EndAsInterrupted();
  return Failure("the release was not published whole (see the lines above)");
}

void VerifyServer(PublishRun& run, const PublishTarget& target, ServerWaits& waits) {
  std::optional<PublishHistory>& history = run.history;
  VerifyRelease(target, run.plan, *run.signing_key, run.key_origin, run.lines, waits.display,
                &waits.waker,
                history ? PatchReference([&history](const std::string& base, std::string& why_not) {
                  return history->Reference(base, why_not);
                })
                        : PatchReference());
  if (history && !CatchInterrupt::Interrupted()) history->Prune(run.lines);
  if (CatchInterrupt::Interrupted()) {
    waits.waker.Acknowledge();
    run.lines.Say("interrupted: the server holds the whole new release (serial " +
                  std::to_string(run.plan.serial) + "); its check was cut short");
    CatchInterrupt::EndAsInterrupted();
  }
}

PublishEnd Conclusion(const PublishRun& run) {
  const int failures = run.lines.Failures();
  if (failures != 0) {
    return Failure("published, but " + std::to_string(failures) +
                   (failures == 1 ? " check" : " checks") + " of what the server now holds failed");
  }
  std::cout << "ok: the release is published and every file checks out as the updater checks "
               "it\n";
  return PublishEnd{PublishEnd::Kind::kDone, std::string()};
}

}  // namespace versao
