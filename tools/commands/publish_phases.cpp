/*
 * Carries a publish or a resign from its arguments to its end, in phases that share one
 * PublishRun. PrepareLocally reads the settings, keys and release folder, and asks for the
 * passwords, without contacting a server. LookAtDestinations then locks and examines every
 * destination, chooses one serial above them all and signs one manifest; a dry run ends there.
 * PutOnServer uploads to each destination in turn, and the first failure goes to RecoverServer and
 * ends the run. VerifyServers checks the result and Conclusion words it. A phase returns an empty
 * PhaseResult to go on, or a PublishEnd that stops everything and becomes the exit code in
 * ExitCodeOf.
 */
#include "tools/commands/publish_phases.h"

#include <algorithm>
#include <iostream>

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/process_identity.h"
#include "platform/secret.h"
#include "platform/signing.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "server/connection_profile.h"
#include "server/release/install_state_file.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "tools/release/private_key_source.h"
#include "tools/release/publish_guards.h"
#include "tools/release/release_files.h"
#include "tools/release/release_manifest_making.h"
#include "tools/release/release_repeats.h"
#include "tools/release/serial_choice.h"
#include "tools/release/signing_key_source.h"
#include "tools/release/trusted_keys.h"
#include "tools/server/account_password.h"
#include "tools/server/ftp_url.h"
#include "tools/server/publish_lock.h"
#include "tools/server/publish_recovery.h"
#include "tools/support/interrupt_notice.h"
#include "tools/support/line_output.h"

namespace versao {

namespace {

PublishEnd Usage(std::string reason) {
  return PublishEnd{PublishEnd::Kind::kUsage, std::move(reason)};
}

PublishEnd Failure(std::string reason) {
  return PublishEnd{PublishEnd::Kind::kFailed, std::move(reason)};
}

// A guard's refusal: the maker's input, not the server, is at fault.
PublishEnd Refused(std::string reason) {
  return PublishEnd{PublishEnd::Kind::kRefused, std::move(reason)};
}

// Settings, keys or the release folder: what the maker's own computer holds.
PublishEnd Local(std::string reason) {
  return PublishEnd{PublishEnd::Kind::kLocal, std::move(reason)};
}

// Why a session with a server failed: a refused login, Ctrl+C, or else the
// network or the server.
PublishEnd::Kind KindOfSessionFailure(const Exception& failure) {
  // The interrupt is asked about first because Ctrl+C reaches this place as an ordinary exception
  // from whatever session call was running; judged by its type alone it would count as a server
  // failure.
  if (CatchInterrupt::Interrupted()) return PublishEnd::Kind::kInterrupted;
  // The pointer form of the cast gives null for another type instead of throwing, so anything that
  // is not a refused login falls to kServer.
  if (dynamic_cast<const ELoginRefused*>(&failure) != nullptr) return PublishEnd::Kind::kLogin;
  return PublishEnd::Kind::kServer;
}

// Where the release goes (every address, in order), the SigningKey and the
// RecoveryKey, and with --settings the installed build, serial and recorded
// keys it must not go below or around.
PhaseResult ReadTargetsAndKeys(PublishRun& run) {
  const PublishArguments& arguments = run.arguments;
  std::vector<FtpUrl> urls;
  // A publish has KEYFILE and RELEASE before the addresses, a resign only KEYFILE. For "KEYFILE
  // RELEASE A B" the loop takes positions 2 and 3; for "KEYFILE A B" with resign, 1 and 2. All
  // addresses are parsed before any key or settings file is read.
  for (std::size_t at = arguments.resign ? 1 : 2; at < arguments.positional.size(); ++at) {
    FtpUrl url;
    std::string error;
    if (!ParseFtpFolderUrl(arguments.positional[at], url, error)) return Usage(error);
    urls.push_back(std::move(url));
  }
  std::string error;
  TimeoutChoice settings_timeouts;
  std::string settings_folder;
  if (!arguments.settings.empty()) {
    run.signing_key = KeyFromSettings(arguments.settings, error);
    if (!run.signing_key) return Local(error);
    run.settings_origin = "of " + Quoted(arguments.settings);
    const UpdateSettings settings =
        ReadUpdateSettingsFile(arguments.settings, SystemCalendar().LocalMonth()).settings;
    run.recovery_key = settings.RecoveryKey;
    // The password in force this month. It is kept only together with a user name: when either is
    // missing, update_user stays empty and VerifyServers checks with the maker's account instead.
    ProgramTexts month;
    ChooseMonthPassword(settings, SystemCalendar().LocalMonth(), month);
    if (!settings.ServerUserName.empty() && !month.FtpPassword.empty()) {
      run.update_user = settings.ServerUserName;
      run.update_password = month.FtpPassword;
    }
    // The first address is the ServerHost installations fall back to; the
    // others are servers a release names, in the same RemoteSiteFolder.
    for (std::size_t at = 0; at < urls.size(); ++at) {
      const FtpUrl& url = urls[at];
      // For the addresses after the first, the settings' own host and port are passed in, so those
      // two agree with themselves and only the folder can be found different.
      const std::string disagreement =
          at == 0 ? AddressDisagrees(url.host, url.port, url.folder, settings, arguments.settings)
                  : AddressDisagrees(settings.ServerHost, settings.ServerPort, url.folder, settings,
                                     arguments.settings);
      if (!disagreement.empty()) return Refused(disagreement + "; nothing was sent");
      // An address without a folder takes the one from the settings. Without --settings nothing
      // fills it, and the loop that builds the targets refuses it.
      if (url.folder.empty()) urls[at].folder = settings.RemoteSiteFolder;
    }
    settings_timeouts = SettingsTimeouts(settings);
    // The installed build and its state file are looked for beside the settings file.
    // PrepareLocally compares the new build with the first, and the serial from the second becomes
    // a floor for the release's serial.
    const std::string folder = FolderOf(arguments.settings);
    run.installed_application = folder + kApplicationName;
    // Only the state is taken and the kind of reading is not asked about, so an installation
    // without a readable state file does not stop the publish here. A file named with --state is
    // treated more strictly below.
    const InstallState state = ReadInstallStateFile(folder + kStateFileName).state;
    run.installed_serial = state.serial;
    run.recorded_keys = state.keys;
  } else {
    std::string key_text = arguments.signing_key;
    // When the argument stands for standard input, key_text is replaced by what is read there;
    // otherwise the argument itself is the key.
    if (key_text == kKeyFromStandardInput && !ReadStandardInput(key_text)) {
      return Local("cannot read the SigningKey from standard input");
    }
    // Blanks around the key are dropped, since text piped in commonly ends with a line break. The
    // message below puts the text on one line for the same reason.
    run.signing_key = KeyFromText(std::string(TrimBlanks(key_text)));
    if (!run.signing_key) {
      return Usage(Quoted(OneLine(key_text)) + " is not a base64 ECDSA P-256 SigningKey");
    }
    run.settings_origin = "given";
    if (!arguments.recovery_key.empty()) {
      const std::optional<Bytes> recovery = KeyFromText(arguments.recovery_key);
      if (!recovery) {
        return Usage(Quoted(arguments.recovery_key) + " is not a base64 ECDSA P-256 RecoveryKey");
      }
      run.recovery_key = *recovery;
    }
  }
  if (!arguments.state_file.empty()) {
    // The maker named this file explicitly, so a missing or unreadable one is an error and not an
    // absent floor.
    const InstallStateFile state = ReadInstallStateFile(arguments.state_file);
    if (state.kind != InstallStateFile::Kind::kRead) {
      return PublishEnd{PublishEnd::Kind::kLocal,
                        "--state " + Quoted(arguments.state_file) + ": " +
                            (state.Problem().empty() ? "not there" : state.Problem())};
    }
    // The higher of the two serials counts. If the state beside the settings says 12 and the
    // --state file says 15, the floor is 15; the other way round it stays 15 as well.
    run.installed_serial = std::max(run.installed_serial, state.state.serial);
  }
  // Loaded before any connection is made: without the record publish could not tell which serial
  // it last used, so a record that cannot be loaded ends the run. ChooseReleaseSerial and
  // RecordSerial rely on serials being set here.
  run.serials.emplace(SerialRecordPath(arguments.history, arguments.positional[0]));
  const std::string unrecorded = run.serials->Load();
  if (!unrecorded.empty()) {
    return PublishEnd{PublishEnd::Kind::kLocal, unrecorded + "; nothing was sent"};
  }
  // Done after the settings are read, because their timeouts are merged with the one from the
  // command line. RunPublish needs the result to build its ServerWaits.
  run.timeouts = MergeTimeouts(settings_timeouts, TimeoutOption(arguments.timeout_seconds));
  for (const FtpUrl& url : urls) {
    PublishTarget target;
    target.connection.host = url.host;
    target.connection.port = url.port;
    target.connection.user = url.user;
    target.site_folder = url.folder;
    // Neither an empty folder nor the root is accepted, so every remote path of a publish lies
    // below a named folder.
    if (target.site_folder.empty() || target.site_folder == "/") {
      return Usage("the address names no RemoteSiteFolder");
    }
    target.connection.timeouts = run.timeouts;
    run.targets.push_back(std::move(target));
  }
  return std::nullopt;
}

// A release signed with the RecoveryKey: what installations take whatever
// the last release named.
bool SignsWithRecoveryKey(const PublishRun& run) {
  return !run.recovery_key.empty() && run.publishing_key == run.recovery_key;
}

// The keys a server manifest may be signed with to be accepted in LookAtServer. It dereferences
// signing_key and uses publishing_key, so ReadTargetsAndKeys and ReadKeyFile must both have
// succeeded before it is called.
std::vector<Bytes> VouchedKeys(const PublishRun& run) {
  return KeysVouchedFor(*run.signing_key, run.recovery_key, run.recorded_keys, run.publishing_key,
                        run.arguments.steering.trust_keys);
}

// Which of the keys installations may hold KEYFILE is, as the lines name it;
// empty when it is none of those known before a server is asked.
std::string KnownKeyOrigin(const PublishRun& run) {
  // The order decides the wording when a key fits more than one description: the SigningKey is
  // named before the RecoveryKey, and that before a recorded key.
  if (run.publishing_key == *run.signing_key) return "the SigningKey " + run.settings_origin;
  if (SignsWithRecoveryKey(run)) {
    return "the RecoveryKey " + run.settings_origin;
  }
  // The state file holds its keys as base64 text, so the publishing key is put in the same form to
  // be compared.
  const std::string text = Base64Encode(run.publishing_key);
  for (const std::string& recorded : run.recorded_keys) {
    if (recorded == text)
      return "a key the installation's " + std::string(kStateFileName) + " names";
  }
  return std::string();
}

// The maker's private key, and which key installations know it as.
PhaseResult ReadKeyFile(PublishRun& run) {
  const std::string unread = ReadPrivateKey(run.arguments.positional[0], run.key);
  if (!unread.empty()) return Local(unread + "; nothing was sent");
  try {
    // The public half is derived from the private key, so what is compared with the installations'
    // keys is the key that will really sign. It must be set before KnownKeyOrigin runs.
    run.publishing_key = PublicKeyOfPrivateKey(run.key.text);
  } catch (const Exception& failure) {
    return Local(failure.Message() + "; nothing was sent");
  }
  run.key_origin = KnownKeyOrigin(run);
  try {
    // A key none of those: only a server's manifest can name it, and a
    // maker who rotated keys names it with --signing-key.
    if (run.key_origin.empty()) CheckKeyBelongs(run.key.text, *run.signing_key);
  } catch (const Exception& failure) {
    return Refused(failure.Message() + "; nothing was sent");
  }
  return std::nullopt;
}

PhaseResult AskPasswords(PublishRun& run) {
  // Each address has its own account, so the password is looked up once per target, and all of
  // them are in hand before the first connection. A missing one ends the run with nothing sent.
  for (PublishTarget& target : run.targets) {
    std::optional<std::string> password =
        AccountPassword(target.connection.user, target.connection.host);
    if (!password) return Local("no password: set VERSAO_FTP_PASSWORD or run on a terminal");
    target.connection.password = *password;
    // Only this local copy is wiped. The target keeps its own, because later destinations,
    // recovery and the final check connect again.
    WipeSecret(*password);
    run.lines.SetSecret(target.connection.password);
  }
  return std::nullopt;
}

// What goes away on destination `at`: with resign nothing but an earlier
// run's temporaries, since its manifest lists what is there.
void PlanDestination(PublishRun& run, std::size_t at, const ServerVisit& visit) {
  // run.plan is shared by all destinations, while what is to be removed depends on the one just
  // looked at. This therefore has to run for a destination right before its plan is printed or
  // carried out.
  PlanRemovals(run.targets[at], visit.look, run.plan);
  if (run.arguments.resign) {
    run.plan.stale.clear();
    run.plan.stale_frames.clear();
  }
}

// Resign re-signs the live release: every destination must list the same
// files, or its manifest would name files another destination holds.
std::string ResignProblem(const std::vector<ServerVisit>& visits) {
  // Both dereferences rely on ServerManifestProblem, which with resign refuses any destination
  // whose manifest is not good; after that look every visit has one.
  const ReleaseManifest& first = *visits.front().look.manifest.manifest;
  for (const ServerVisit& visit : visits) {
    const ReleaseManifest& each = *visit.look.manifest.manifest;
    // Copies only the files, patches and packed copies into an empty manifest and formats that, so
    // two manifests compare by their text. Serials 41 and 43, or different keys and rollouts, do
    // not count as a difference; one changed file entry does.
    const auto files = [](const ReleaseManifest& manifest) {
      ReleaseManifest only;
      only.files = manifest.files;
      only.patches = manifest.patches;
      only.packed = manifest.packed;
      return FormatReleaseManifest(only);
    };
    if (files(each) != files(first)) {
      return "the destinations' manifests list different files: resign re-signs one release; "
             "publish it to every destination instead";
    }
  }
  return std::string();
}

// "HOST:PORT/FOLDER", a destination as the lines name it.
std::string DestinationName(const PublishTarget& target) {
  return target.connection.host + ":" + std::to_string(target.connection.port) + "/" +
         target.site_folder;
}

// What the keys and the server's manifest allow; empty when publish may go
// on, and the highest serial installations may hold in `highest`.
std::string ServerManifestProblem(const RemoteManifest& remote, const PublishArguments& arguments,
                                  bool recovering, const std::vector<ReleaseFile>& files,
                                  std::int64_t& highest, CheckLines& lines) {
  using State = RemoteManifest::State;
  highest = 0;
  // A resign carries over the content of the live manifest, so there must be one that verifies.
  // The check comes before the switch because --new-key and a recovery signature would let a
  // publish pass some of the other states.
  if (arguments.resign && !remote.Good()) {
    return "resign needs the live manifest, verified with a key installations trust: " +
           remote.problem;
  }
  switch (remote.state) {
    case State::kMissing:
      lines.Ok("the server holds no release manifest yet: this is its first");
      return std::string();
    case State::kMalformed:
      // No option lets this state pass, unlike a signature that does not verify: the signature is
      // by a trusted key, so installations may hold this manifest's serial, and it cannot be read
      // from here.
      return "the server's " + std::string(kManifestName) +
             " is signed with a key installations trust but cannot be read (" + remote.problem +
             "): publish cannot tell which serial installations hold; put a readable one back";
    case State::kUnsigned:
    case State::kBadSignature:
      // A release signed with the RecoveryKey is accepted whatever the last one named, so it does
      // not need --new-key. The old manifest then gives nothing but its serial, and that only when
      // it could be parsed.
      if (recovering) {
        lines.Warn("the server's manifest does not verify with a key you vouch for (" +
                   remote.problem +
                   "); a release signed with the RecoveryKey names its keys afresh: "
                   "only the --add-key keys, nothing of that manifest");
        if (remote.manifest) highest = remote.manifest->serial;
        return std::string();
      }
      // Without --new-key this is a refusal, since going on would cut off the installations that
      // hold the old key. With it the same fact becomes a warning.
      if (!arguments.new_key) {
        return "the server's " + std::string(kManifestName) +
               " does not verify with this key nor with any key installations trust (" +
               remote.problem +
               "): it was published with another key. Publishing with this one makes every "
               "installation whose versao.ini holds the old SigningKey refuse every update "
               "until it gets the new SigningKey; if that is the plan, give --new-key";
      }
      lines.Warn("the server's manifest does not verify with any key installations trust (" +
                 remote.problem +
                 "); publishing with --new-key: every installation that still holds the old "
                 "SigningKey refuses this release and every later one");
      if (remote.manifest) highest = remote.manifest->serial;
      return std::string();
    case State::kGood:
      highest = remote.manifest->serial;
      // The files of a resign are those already live, so there is no new build whose age could be
      // compared.
      if (arguments.resign) return std::string();
      // Going back is what was asked for, so an older build is announced and not refused. A
      // destination where the build is not older gives no line here; MakeManifest refuses only
      // when that is so for all of them.
      if (arguments.steering.rollback) {
        const std::string rollback = RollbackLine(files, *remote.manifest);
        if (!rollback.empty()) lines.Say(rollback);
        return std::string();
      }
      return OlderThanListed(files, *remote.manifest);
  }
  return std::string();
}

// The release's signer among the keys installations trust after
// `previous`; empty, or why not.
std::string SignerProblem(PublishRun& run, const std::optional<ReleaseManifest>& previous) {
  // What counts is which keys the installations trust once they have taken `previous`, not merely
  // the SigningKey. Without a previous manifest the answer rests on the SigningKey and the
  // RecoveryKey alone.
  const std::vector<Bytes> trusted = KeysTrustedAfter(previous, *run.signing_key, run.recovery_key);
  if (IsOneOf(run.publishing_key, trusted)) return std::string();
  if (run.arguments.new_key) {
    run.lines.Warn("the key " + Base64Encode(run.publishing_key) +
                   " is none installations trust; publishing with --new-key");
    return std::string();
  }
  std::string names;
  // Lists the keys by name for the message, joined with ", ", so that the maker can see which key
  // file would have been accepted.
  for (const std::string& key : NamedKeysAfter(previous, *run.signing_key)) {
    names += (names.empty() ? "" : ", ") + key;
  }
  return "the key file's key " + Base64Encode(run.publishing_key) +
         " is none that installations trust (" +
         (previous && !previous->keys.empty() ? "the server's manifest names " : "SigningKey=") +
         names + (run.recovery_key.empty() ? std::string() : ", and the RecoveryKey") +
         "): every installation would refuse the release; if that is the plan, give --new-key";
}

// The manifest of the release after the look at every destination: one
// serial above all, the steering lines, signed once.
PhaseResult MakeManifest(PublishRun& run, std::vector<ServerVisit>& visits) {
  PublishPlan& plan = run.plan;
  CheckLines& lines = run.lines;
  // Points into visits, which must not be resized while it is in use.
  const RemoteManifest* previous = nullptr;
  bool rolled_back = false;
  for (ServerVisit& visit : visits) {
    const RemoteManifest& remote = visit.look.manifest;
    // Of the manifests that verified, the one with the highest serial is the base for keys and
    // steering. With serials 41 and 43 it is 43; on a tie the earlier destination stays. A
    // manifest that did not verify is never chosen.
    if (remote.Good() &&
        (previous == nullptr || remote.manifest->serial > previous->manifest->serial)) {
      previous = &remote;
    }
    // One destination that lists a newer build is enough to make this a rollback, even when others
    // list an older one or none.
    if (remote.Good() && !run.arguments.resign &&
        !RollbackLine(plan.files, *remote.manifest).empty()) {
      rolled_back = true;
    }
  }
  if (run.arguments.resign) {
    const std::string problem = ResignProblem(visits);
    if (!problem.empty()) return Refused(problem + "; nothing was written");
  }
  if (run.arguments.steering.rollback && !rolled_back) {
    return Refused(
        "--rollback publishes a build older than the one the server's manifest "
        "lists, and " +
        Quoted(NewBuild(plan.files).local) +
        " is not older: publish it without --rollback; nothing was written");
  }
  // A copy, so the steps below no longer depend on the visits. It is empty when no destination had
  // a manifest that verified.
  const std::optional<ReleaseManifest> trusted =
      previous ? previous->manifest : std::optional<ReleaseManifest>();
  std::string refused = SignerProblem(run, trusted);
  ReleaseManifest manifest = ManifestOfRelease(plan.files, plan.serial);
  // The whole live manifest is taken over and only the serial is replaced. With resign the look
  // has already refused destinations without a good manifest, so trusted has a value.
  if (run.arguments.resign) {
    manifest = *trusted;
    manifest.serial = plan.serial;
  }
  // Runs only when the signer was accepted, so the first reason is the one reported. The last
  // argument is true for a RecoveryKey release with no verified manifest to build on, the case in
  // which the keys are named afresh.
  if (refused.empty()) {
    refused = SteerManifest(run.arguments.steering, trusted, *run.signing_key,
                            SystemCalendar().UtcSeconds(), manifest,
                            SignsWithRecoveryKey(run) && !trusted);
  }
  if (run.arguments.resign) {
    // The same release: installations that have not taken it yet take it
    // as those that have did.
    manifest.allow_older_build = trusted->allow_older_build;
    // A --rollout given with resign wins over the live value; without it the live release keeps
    // the share it had.
    if (!run.arguments.steering.rollout) manifest.rollout = trusted->rollout;
  }
  if (!refused.empty()) {
    lines.Say(std::string("published: nothing; the ") +
              (run.targets.size() > 1 ? "servers keep" : "server keeps") + " the previous release");
    return Refused(refused + "; nothing was written");
  }
  for (const std::string& line : SteeringLines(manifest)) lines.Say(line);
  // The frames have to be listed before the manifest is signed, because the signature covers its
  // text. History is never set for a resign, whose frames came over with the live manifest.
  if (run.history) {
    plan.encoded = run.history->Frames(lines);
    ListFrames(plan.encoded, manifest);
  }
  try {
    // Signed once for all destinations, so each of them receives the same bytes and the same
    // serial.
    plan.manifest = SignManifest(manifest, run.key.text, run.publishing_key);
  } catch (const Exception& failure) {
    return Local(failure.Message() + "; nothing was written");
  }
  // This was the last signature. The uploads and checks that follow need only the public key, so
  // the private one does not stay in memory while they run.
  WipeSecret(run.key.text);
  return std::nullopt;
}

// What publish would repeat or drop on a destination without being asked;
// empty when it may go on.
std::string RepeatProblem(const PublishRun& run, const RemoteManifest& remote) {
  // Looks at any manifest that could be parsed, including one whose signature did not verify. A
  // resign repeats the live release on purpose and is exempt.
  if (run.arguments.resign || !remote.manifest) return std::string();
  // Going back may mean publishing a build that was listed before, so --rollback lifts this check
  // just as --republish does.
  if (!run.arguments.republish && !run.arguments.steering.rollback) {
    const std::string again = AlreadyPublished(run.plan.files, *remote.manifest);
    if (!again.empty()) return again;
  }
  const std::string frames = ListedFrames(*remote.manifest);
  // With --history new frames replace the old ones, so the question arises only without it.
  if (!run.history && !run.arguments.drop_frames && !frames.empty()) {
    return "without --history the live release's patches and packed copies would be removed (" +
           frames +
           ") and every installation would download the whole build; give --history DIR, or "
           "--drop-frames to remove them";
  }
  return std::string();
}

// The serial above every destination's manifest and the maker's record.
PhaseResult ChooseReleaseSerial(PublishRun& run, const std::vector<ServerVisit>& visits) {
  // Collects the highest serial from each source and leaves the choice to ChooseSerial. If two
  // servers hold 41 and 38 and the maker's record says 40 and 43, floor.server becomes 41 and
  // floor.recorded 43. A source that has nothing stays empty instead of becoming 0.
  SerialFloor floor;
  floor.installed = run.installed_serial;
  floor.asked = run.arguments.serial;
  floor.record_path = run.serials->Path();
  for (std::size_t at = 0; at < visits.size(); ++at) {
    const RemoteManifest& remote = visits[at].look.manifest;
    // Does not ask whether the signature verified: installations may have taken that manifest
    // under another key, so its serial still counts.
    if (remote.manifest) floor.server = std::max(floor.server.value_or(0), remote.manifest->serial);
    const PublishTarget& target = run.targets[at];
    const std::optional<std::int64_t> recorded = run.serials->Last(
        SerialRecordKey(target.connection.host, target.connection.port, target.site_folder));
    if (recorded) floor.recorded = std::max(floor.recorded.value_or(0), *recorded);
  }
  std::string refused;
  run.plan.serial = ChooseSerial(floor, refused);
  if (refused.empty()) return std::nullopt;
  run.lines.Say(std::string("published: nothing; the ") +
                (run.targets.size() > 1 ? "servers keep" : "server keeps") +
                " the previous release");
  return Refused(refused + "; nothing was written");
}

// Once a destination's new manifest is in place, its serial is the floor of
// the next publish there, whatever the server later holds.
void RecordSerial(PublishRun& run, std::size_t at) {
  const PublishTarget& target = run.targets[at];
  // A failure only warns, because the new manifest is already live at this point and stopping
  // would not undo it.
  if (!run.serials->Put(
          SystemFileSystem(),
          SerialRecordKey(target.connection.host, target.connection.port, target.site_folder),
          run.plan.serial)) {
    run.lines.Warn("cannot record serial " + std::to_string(run.plan.serial) + " in " +
                   Quoted(run.serials->Path()) +
                   ": the next publish knows only what the server holds");
  }
}

// Says, after a failure on one destination, which hold the new release.
void SayWhatEachHolds(PublishRun& run, const std::vector<ServerVisit>& visits, std::size_t failed) {
  // With a single destination the recovery's own lines already say what it holds.
  if (run.targets.size() < 2) return;
  for (std::size_t at = 0; at < visits.size(); ++at) {
    const std::string name = DestinationName(run.targets[at]);
    // Asked before `failed`, because a destination can fail after its manifest went in; it then
    // holds the new release and must be named so.
    if (visits[at].published) {
      run.lines.Say("holds: " + name + " the new release (serial " +
                    std::to_string(run.plan.serial) + ")");
    } else if (at == failed) {
      run.lines.Say("holds: " + name + " what the lines above say (the upload failed there)");
    } else {
      run.lines.Say("holds: " + name + " the previous release (not written to)");
    }
  }
}

// Taken before the look, so that what a publish plans (the serial, the
// leftovers it removes) is never another running publish's.
std::string LockDestination(PublishRun& run, std::size_t at, PublishSession& session) {
  const LockHolder me{ThisHostName(), ThisProcessNumber(), SystemCalendar().UtcSeconds()};
  // TakeLock reports through `made` whether the lock folder exists because of this run. It is
  // noted both on return and when an exception passes through, so that ReleaseLocks removes a lock
  // made just before a failure, and never one that another publish holds.
  bool made = false;
  try {
    const std::string refused =
        TakeLock(session, run.targets[at], me, run.arguments.break_lock, run.lines, made);
    if (made) run.locked.push_back(at);
    return refused;
  } catch (const Exception&) {
    if (made) run.locked.push_back(at);
    throw;
  }
}

void ReleaseLocks(PublishRun& run, ServerWaits& waits) {
  for (const std::size_t at : run.locked) ReleaseLock(run.targets[at], run.lines, waits.display);
  // Emptying the list makes a second call do nothing. RecoverServer and VerifyServers release the
  // locks themselves on some paths, and RunPublish calls this again at the end.
  run.locked.clear();
}

PublishEnd OnServers(PublishRun& run, ServerWaits& waits) {
  std::vector<ServerVisit> visits;
  if (const PhaseResult end = LookAtDestinations(run, waits, visits)) return *end;
  // One destination after the other, and the first failure ends the loop: the later ones are not
  // written to and keep their previous release. VerifyServers is reached only when all uploads
  // succeeded.
  for (std::size_t at = 0; at < visits.size(); ++at) {
    PutOnServer(run, at, waits, visits);
    if (visits[at].failed) return RecoverServer(run, at, waits, visits);
  }
  VerifyServers(run, waits);
  return Conclusion(run);
}

}  // namespace

// Ctrl+C wakes the waits of the sessions, which are given the address of waker. The handler
// captures `this`, so the object must stay where it was built for as long as it exists. Progress
// goes to standard error and depends on that being a terminal.
ServerWaits::ServerWaits(const FtpTimeouts& timeouts)
    : display(IsTerminal(StandardStream::kError), timeouts), interrupt_([this] { waker.Wake(); }) {}

// The order puts cheap refusals first: settings and keys, then the history folder, the file list
// and versions, then the passwords, and last the slow digests. A resign has no release folder and
// leaves after the passwords.
PhaseResult PrepareLocally(PublishRun& run) {
  if (PhaseResult end = ReadTargetsAndKeys(run)) return end;
  if (PhaseResult end = ReadKeyFile(run)) return end;
  if (run.arguments.resign) {
    if (PhaseResult end = AskPasswords(run)) return end;
    run.lines.Ok("the key file's key is " + run.key_origin);
    return std::nullopt;
  }
  const PublishArguments& arguments = run.arguments;
  if (!arguments.history.empty()) {
    // A problem with the folder shows here, before a password is asked for or a server contacted,
    // and not after the build has been packed.
    run.history.emplace(SystemFileSystem(), arguments.history, arguments.keep);
    const std::string problem = run.history->Problem();
    if (!problem.empty()) return Local("--history: " + problem + "; nothing was sent");
  }
  PublishPlan& plan = run.plan;
  try {
    plan.files = ReleaseFiles(arguments.positional[1]);
  } catch (const Exception& failure) {
    return Local(failure.Message() + "; nothing was sent");
  }
  // A rollback goes below the installed build on purpose.
  if (!run.installed_application.empty() && !arguments.steering.rollback) {
    const std::string older = OlderThanInstalled(plan.files, run.installed_application);
    if (!older.empty()) return Refused(older + "; nothing was sent");
  }
  // The versions are filled in before UnversionedProblem looks for a file without one.
  ReadVersions(plan.files);
  const std::string unversioned = UnversionedProblem(plan.files);
  if (!unversioned.empty() && !arguments.allow_unversioned) {
    return Refused(unversioned + "; nothing was sent");
  }
  // Asked for before the digests, which take a while for a large build.
  if (PhaseResult end = AskPasswords(run)) return end;
  // Lives until the function returns, so an interrupt during the digests and signatures is
  // answered with a line saying that nothing was sent.
  const SayOnInterrupt notice(
      "interrupted: while reading and signing the release; nothing was sent");
  WaitDisplay display(IsTerminal(StandardStream::kError), run.timeouts);
  display.BeginLocal("reading and signing the release");
  try {
    DigestRelease(plan.files);
    SignRelease(plan.files, run.key.text, run.publishing_key);
  } catch (const Exception& failure) {
    return Local(failure.Message() + "; nothing was sent");
  }
  display.End();
  CheckLines& lines = run.lines;
  // Reaching this with a problem means --allow-unversioned was given, so it is said as a warning.
  if (!unversioned.empty()) lines.Warn(unversioned);
  // The .sig files are written only once the upload starts (and never with
  // --dry-run): what holds now is the signatures made in memory.
  lines.Ok("read " + std::to_string(plan.files.size()) + " files and signed each with " +
           run.key_origin);
  return std::nullopt;
}

// Looks at all destinations before anything of the release is written to one of them, because the
// serial and the manifest are common to all. The locks are the only thing a real publish puts on a
// server here. Sessions stay open in visits: the history needs them for the server's build, and
// the first upload uses its own again.
PhaseResult LookAtDestinations(PublishRun& run, ServerWaits& waits,
                               std::vector<ServerVisit>& visits) {
  CheckLines& lines = run.lines;
  PublishPlan& plan = run.plan;
  const bool several = run.targets.size() > 1;
  visits.resize(run.targets.size());
  for (std::size_t at = 0; at < run.targets.size(); ++at) {
    const PublishTarget& target = run.targets[at];
    ServerVisit& visit = visits[at];
    if (several) lines.Say("destination: " + DestinationName(target));
    visit.session = std::make_unique<PublishSession>(target, lines, waits.display, &waits.waker);
    // Both reasons are filled inside the try and acted on after it, so a refusal is kept apart
    // from a session failure, which goes through RecoverServer.
    std::string refused;
    std::string repeated;
    try {
      visit.session->Connect();
      // A dry run changes nothing on the server, so it only reports a lock that it finds.
      if (run.arguments.dry_run) {
        SayLock(*visit.session, target, lines);
      } else {
        const std::string held = LockDestination(run, at, *visit.session);
        if (!held.empty()) {
          lines.Say(std::string("published: nothing; the ") +
                    (several ? "servers keep" : "server keeps") + " the previous release");
          // Returning from here leaves the locks of earlier destinations in place; RunPublish
          // releases them once OnServers is done.
          return Refused(held + "; nothing was written");
        }
      }
      try {
        visit.look = LookAtServer(*visit.session, target, VouchedKeys(run));
      } catch (const EManifestUnreadable& unreadable) {
        lines.Fail(unreadable.Message());
        lines.Say(std::string("published: nothing; the ") +
                  (several ? "servers keep" : "server keeps") + " the previous release");
        const std::string reason =
            "publish cannot tell which serial installations hold; nothing was written";
        // A passing trouble counts as a server failure, anything else as a refusal, which gives
        // the two different exit codes. In both cases publish stops, since the serial the server
        // holds is unknown.
        return unreadable.Transient() ? PublishEnd{PublishEnd::Kind::kServer, reason}
                                      : Refused(reason);
      }
      for (const std::string& line : VersionLines(plan.files, visit.look.manifest.manifest)) {
        lines.Say(line);
      }
      std::int64_t highest = 0;
      refused = ServerManifestProblem(visit.look.manifest, run.arguments, SignsWithRecoveryKey(run),
                                      plan.files, highest, lines);
      if (refused.empty()) repeated = RepeatProblem(run, visit.look.manifest);
    } catch (const Exception& failure) {
      visit.failed = true;
      visit.failure_kind = KindOfSessionFailure(failure);
      lines.Fail(CatchInterrupt::Interrupted() ? std::string("interrupted") : failure.Message());
      // The broken session is closed before recovery, which is given the target and not this
      // session.
      visit.session.reset();
      return RecoverServer(run, at, waits, visits);
    }
    if (!refused.empty()) {
      lines.Say(std::string("published: nothing; the ") +
                (several ? "servers keep" : "server keeps") + " the previous release");
      return Refused(refused + "; nothing was written");
    }
    if (!repeated.empty()) {
      lines.Say(std::string("published: nothing; the ") +
                (several ? "servers keep" : "server keeps") + " the previous release");
      return Refused(repeated + "; nothing was written");
    }
  }
  // Only now are the manifests of all destinations known, so that one serial can lie above every
  // one of them.
  if (PhaseResult end = ChooseReleaseSerial(run, visits)) return end;
  if (run.history) {
    waits.display.BeginLocal("packing and patching " + plan.files.back().name);
    try {
      // ReleaseFiles puts kestrunen.exe, the new build, last.
      run.history->MakeFrames(plan.files.back(), lines);
    } catch (const Exception& failure) {
      waits.display.End();
      return Local(failure.Message() + "; nothing was written");
    }
    waits.display.End();
    // Ctrl+C is held while the frames are made: the locks go first.
    if (CatchInterrupt::Interrupted()) {
      return PublishEnd{PublishEnd::Kind::kInterrupted,
                        "interrupted while packing and patching the release; nothing was written"};
    }
    for (std::size_t at = 0; at < run.targets.size(); ++at) {
      try {
        // Adds the build each server holds now as a further base for patches. This must come
        // before MakeManifest, which asks the history for the frames and lists them.
        run.history->AddServerBase(*visits[at].session, run.targets[at], visits[at].look, lines,
                                   waits.display);
      } catch (const Exception& failure) {
        visits[at].failed = true;
        visits[at].failure_kind = KindOfSessionFailure(failure);
        lines.Fail(CatchInterrupt::Interrupted() ? std::string("interrupted") : failure.Message());
        visits[at].session.reset();
        return RecoverServer(run, at, waits, visits);
      }
    }
  }
  // Made for a dry run too, so the steering lines and the refusals it shows are those of a real
  // publish.
  if (PhaseResult end = MakeManifest(run, visits)) return end;
  if (!run.arguments.dry_run) return std::nullopt;
  for (std::size_t at = 0; at < run.targets.size(); ++at) {
    if (several) lines.Say("destination: " + DestinationName(run.targets[at]));
    PlanDestination(run, at, visits[at]);
    PrintPublishPlan(run.targets[at], plan, lines);
  }
  // A dry run ends through the same path as a refusal, but with kDone, which ExitCodeOf turns into
  // success.
  return PublishEnd{PublishEnd::Kind::kDone, std::string()};
}

// Does not throw an Exception to its caller: a failure is noted in the visit, and OnServers reads
// `failed` and calls RecoverServer. What was done on the server is kept in visit.ledger, which
// recovery works from.
void PutOnServer(PublishRun& run, std::size_t at, ServerWaits& waits,
                 std::vector<ServerVisit>& visits) {
  CheckLines& lines = run.lines;
  PublishPlan& plan = run.plan;
  const PublishTarget& target = run.targets[at];
  ServerVisit& visit = visits[at];
  try {
    if (at > 0) {
      // Its session stood idle through the uploads before, which a server
      // may end: a fresh one, and a fresh look for what to remove.
      lines.Say("destination: " + DestinationName(target));
      visit.session = std::make_unique<PublishSession>(target, lines, waits.display, &waits.waker);
      visit.session->Connect(false);
      visit.look = LookAtServer(*visit.session, target, VouchedKeys(run));
    }
    PlanDestination(run, at, visit);
    // These are files in the maker's own release folder, written only now so that a refused
    // publish or a dry run leaves the folder as it was. With nothing changed no line is printed.
    const int written = WriteChangedSignatures(plan.files);
    if (written > 0) {
      lines.Ok("wrote " + std::to_string(written) + (written == 1 ? " signature" : " signatures") +
               " into " + Quoted(run.arguments.positional[1]) +
               " for installations of the previous updater");
    }
    PutReleaseOnServer(*visit.session, target, plan, visit.ledger, lines, waits.display);
    // Set as soon as the upload returns, ahead of the two records: if one of them throws, the
    // destination still counts as holding the new release.
    visit.published = true;
    // After the history, which makes its folder when the record goes there.
    if (run.history) run.history->Record(lines);
    RecordSerial(run, at);
  } catch (const Exception& failure) {
    visit.failed = true;
    visit.failure_kind = KindOfSessionFailure(failure);
    lines.Fail(CatchInterrupt::Interrupted() ? std::string("interrupted") : failure.Message());
  }
  // Closed after success as well, so the connection does not stand idle while other destinations
  // are served or checked.
  visit.session.reset();
}

// Brings one destination to a known state after a failure, says what every destination holds and
// releases the locks. It also serves failures of the look, where the ledger has no rename of this
// run in it.
PublishEnd RecoverServer(PublishRun& run, std::size_t at, ServerWaits& waits,
                         std::vector<ServerVisit>& visits) {
  std::optional<PublishHistory>& history = run.history;
  const PublishTarget& target = run.targets[at];
  ServerVisit& visit = visits[at];
  const PublishLedger& ledger = visit.ledger;
  CheckLines& lines = run.lines;
  // Read once, before the waker is acknowledged: the same answer must steer the recovery and
  // decide at the end whether the run ends as interrupted.
  const bool interrupted = CatchInterrupt::Interrupted();
  waits.waker.Acknowledge();
  RecoverAfterFailure(target, run.plan, visit.look, visit.ledger, lines, waits.display,
                      interrupted);
  // Installations take the new build once its manifest is in place: it is
  // a base from then on. The oldest kept builds stay until a publish ends
  // well.
  if (ledger.Renamed(RemoteFolderOf(target, kManifestFolder) + kManifestName)) {
    visit.published = true;
    if (history) history->Record(lines);
    RecordSerial(run, at);
  }
  SayWhatEachHolds(run, visits, at);
  // Released before the interrupted ending below and not left to RunPublish.
  ReleaseLocks(run, waits);
  if (interrupted) {
    PrintResult(kExitInterrupted, "interrupted");
    CatchInterrupt::EndAsInterrupted();
  }
  // The kind noted when the failure happened decides the exit code, so a refused login and a lost
  // connection stay distinct after the recovery.
  return PublishEnd{visit.failure_kind,
                    run.targets.size() > 1
                        ? "the release was not published whole on " + DestinationName(target) +
                              " (see the lines above)"
                        : std::string("the release was not published whole (see the lines above)")};
}

void VerifyServers(PublishRun& run, ServerWaits& waits) {
  std::optional<PublishHistory>& history = run.history;
  if (!run.update_password.empty()) run.lines.SetSecret(run.update_password);
  // A copy on purpose: the account is exchanged for the installations' own below, and run.targets
  // must keep the maker's, which ReleaseLocks needs to remove the lock.
  for (PublishTarget target : run.targets) {
    if (run.targets.size() > 1) run.lines.Say("destination: " + DestinationName(target));
    // A file the update's account may not read passes a check as the maker
    // and fails every installation.
    if (run.update_user.empty()) {
      run.lines.Say("checked as the maker's account " + target.connection.user +
                    " (with --settings holding this month's password the check logs in as "
                    "the installations do)");
    } else {
      target.connection.user = run.update_user;
      target.connection.password = run.update_password;
    }
    VerifyRelease(target, run.plan, run.publishing_key, run.key_origin, run.lines, waits.display,
                  &waits.waker,
                  history
                      ? PatchReference([&history](const std::string& base, std::string& why_not) {
                          return history->Reference(base, why_not);
                        })
                      : PatchReference());
    // Can say that every destination holds the whole release because OnServers comes here only
    // after each upload succeeded. Only the check is lost, so nothing is put back.
    if (CatchInterrupt::Interrupted()) {
      waits.waker.Acknowledge();
      run.lines.Say(std::string("interrupted: ") +
                    (run.targets.size() > 1 ? "every destination holds" : "the server holds") +
                    " the whole new release (serial " + std::to_string(run.plan.serial) +
                    "); its check was cut short");
      ReleaseLocks(run, waits);
      PrintResult(kExitInterrupted, "interrupted");
      CatchInterrupt::EndAsInterrupted();
    }
  }
  // Old builds go only when no upload failed and no check was interrupted; until then they stay
  // available as bases and as references for the patch checks.
  if (history) history->Prune(run.lines);
}

PublishEnd Conclusion(const PublishRun& run) {
  // Check failures do not travel as exceptions: they are counted in run.lines and turned into the
  // result here. The release stays published either way, so the text says "published, but", for
  // example with "1 check" or "3 checks".
  const int failures = run.lines.Failures();
  if (failures != 0) {
    return Failure("published, but " + std::to_string(failures) +
                   (failures == 1 ? " check" : " checks") + " of what the server now holds failed");
  }
  PrintLine(LineKind::kOk,
            run.arguments.resign
                ? "the release is signed again and its manifest checks out as the updater checks it"
                : "the release is published and every file checks out as the updater checks it");
  return PublishEnd{PublishEnd::Kind::kDone, std::string()};
}

// The waits are built only after PrepareLocally, which works out the timeouts they need. From
// there on every return of OnServers passes through ReleaseLocks, so refusals and dry runs need
// not think of the locks.
PublishEnd RunPublish(PublishRun& run) {
  if (const PhaseResult end = PrepareLocally(run)) return *end;
  ServerWaits waits(run.timeouts);
  const PublishEnd end = OnServers(run, waits);
  ReleaseLocks(run, waits);
  return end;
}

// Each kind needs its own case: one without it would leave the switch and be reported as success
// by the last line. UsageError and Failed choose their own codes, while the other kinds name
// theirs, so a script can tell a refused login from a refused release.
int ExitCodeOf(const PublishEnd& end, const CommandHelp& help) {
  switch (end.kind) {
    case PublishEnd::Kind::kUsage:
      return UsageError(help, end.reason);
    case PublishEnd::Kind::kFailed:
      return Failed(help, end.reason);
    case PublishEnd::Kind::kLocal:
      return FailedWith(help, end.reason, kExitLocal);
    case PublishEnd::Kind::kLogin:
      return FailedWith(help, end.reason, kExitLogin);
    case PublishEnd::Kind::kRefused:
      return FailedWith(help, end.reason, kExitRefused);
    case PublishEnd::Kind::kServer:
      return FailedWith(help, end.reason, kExitServer);
    case PublishEnd::Kind::kInterrupted:
      return FailedWith(help, end.reason, kExitInterrupted);
    case PublishEnd::Kind::kDone:
      break;
  }
  return kExitOk;
}

}  // namespace versao
