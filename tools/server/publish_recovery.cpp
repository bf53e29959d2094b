/*
 * Brings the server back to one whole release after a publish stopped partway, and checks a
 * release that went in. The ledger is the state the recovery steps share: they read what this run
 * stored, renamed or moved aside, and update it as the server changes. Their order matters:
 * completing the manifest pair decides whether the new release stays, putting the previous one
 * back turns new files into temporaries again, and only then are temporaries deleted and the
 * server surveyed. The closing summary is drawn from what the ledger still holds. Verification
 * uses no ledger and compares the server with the plan.
 */
#include "tools/server/publish_recovery.h"

#include <algorithm>
#include <set>

#include "platform/failures.h"
#include "platform/text.h"
#include "server/ftp/ftp_failures.h"
#include "server/release/installation_names.h"
#include "tools/server/listed_file_check.h"
#include "tools/server/remote_manifest.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// The manifest is renamed in before its signature: with the files it lists
// all in place, completing the pair is the way back to a release that
// installations take.
void CompleteManifestPair(PublishSession& session, const PublishTarget& target,
                          PublishLedger& ledger, CheckLines& lines) {
  const std::string client = RemoteFolderOf(target, kManifestFolder);
  // Acts only when the manifest went in and its signature did not; with neither in, or both, there
  // is no pair to complete.
  if (!ledger.Renamed(client + kManifestName) || ledger.Renamed(client + kManifestSignatureName)) {
    return;
  }
  const RemoteName signature{client, kManifestSignatureName};
  const RemoteName temporary{client, std::string(kManifestSignatureName) + kPartialSuffix};
  try {
    session.EnterExisting(client);
    session.Uploader().Rename(temporary.name, signature.name);
    // With both names among the renamed ones, PutPreviousReleaseBack counts the release as
    // committed. When the rename fails, the ledger stays as it was and the manifest is taken back
    // out with the other files.
    ledger.Forget(temporary);
    ledger.renamed.push_back(signature);
    lines.Ok("renamed the new manifest's signature into place, after its manifest");
  } catch (const Exception& failure) {
    lines.Fail("the server holds the new " + Quoted(client + kManifestName) +
               " without its signature: every update fails its check until a publish "
               "completes (" +
               failure.Message() + ")");
  }
}

// A temporary that is gone while its name, free at the look, holds a file:
// a rename in whose reply was lost. The file is this run's (the lock keeps
// every other writer out), and the previous manifest does not list it.
void TakeBackUnanswered(PublishSession& session, const std::set<std::string>& held,
                        PublishLedger& ledger, CheckLines& lines) {
  for (const RemoteName& temporary : ledger.temporaries) {
    // Each temporary is its final name plus kPartialSuffix, so cutting the suffix's length off the
    // end gives the final name.
    const std::string name =
        temporary.name.substr(0, temporary.name.size() - std::string(kPartialSuffix).size());
    // A file under a name that was held at the look may be the old one, which must not be taken
    // out. Names whose old file was moved away are settled by the loop over the asides.
    if (held.count(temporary.folder + name) != 0) continue;
    try {
      session.EnterExisting(temporary.folder);
      // Size is negative for a file that is not there. A temporary still present means its rename
      // did not happen, and a free name leaves nothing to take back.
      if (session.Ftp().Size(temporary.name) >= 0 || session.Ftp().Size(name) < 0) continue;
      // The ledger still lists this temporary, so RemoveTemporaries deletes the file once it is
      // back under that name.
      session.Uploader().Rename(name, temporary.name);
      lines.Ok("took this publish's " + Quoted(temporary.folder + name) +
               " back out: the previous manifest does not list it");
    } catch (const Exception& failure) {
      lines.Fail("cannot take this publish's " + Quoted(temporary.folder + name) +
                 " back out from under the previous manifest: " + failure.Message());
    }
  }
}

// Until the new manifest and its signature are both in, the previous
// manifest names the previous files: every name this run renamed into gets
// its old file back (or, for a name that had none, is freed again, since the
// refresh refuses a file the manifest does not list), its new file going
// back to a temporary that is then removed. Once both are in, the old files
// are no release's and go.
void PutPreviousReleaseBack(PublishSession& session, const PublishTarget& target,
                            const std::set<std::string>& held, PublishLedger& ledger,
                            CheckLines& lines) {
  const std::string client = RemoteFolderOf(target, kManifestFolder);
  const bool committed =
      ledger.Renamed(client + kManifestName) && ledger.Renamed(client + kManifestSignatureName);
  std::vector<PublishLedger::Aside> left;
  if (committed) {
    for (PublishLedger::Aside& aside : ledger.asides) {
      if (!ledger.Renamed(aside.final_name.Path())) continue;
      // CompleteManifestPair adds the signature to the renamed names without marking its aside.
      // Left unmarked after a failed delete, that aside would reach the last loop, which would
      // take the new signature for an unanswered rename and put the old one back.
      aside.replaced = true;
      try {
        session.EnterExisting(aside.final_name.folder);
        session.Uploader().Delete(aside.aside);
        // An empty final name marks the aside for the erase below. It is cleared only after the
        // delete succeeded, so the warning can still name the file.
        aside.final_name = RemoteName();
      } catch (const Exception& failure) {
        lines.Warn("cannot remove the previous " + Quoted(aside.final_name.Path()) +
                   ", left aside as " + Quoted(aside.final_name.folder + aside.aside) +
                   " (the next publish removes it): " + failure.Message());
      }
    }
    ledger.asides.erase(std::remove_if(ledger.asides.begin(), ledger.asides.end(),
                                       [](const PublishLedger::Aside& aside) {
                                         return aside.final_name.name.empty();
                                       }),
                        ledger.asides.end());
  }
  std::vector<RemoteName> kept;
  // Goes backwards through the renames, so the manifest, which goes in last, comes out before the
  // files it names. Once the release is committed, the loop does not run at all.
  for (auto each = ledger.renamed.rbegin(); !committed && each != ledger.renamed.rend(); ++each) {
    const RemoteName& name = *each;
    const RemoteName temporary{name.folder, name.name + kPartialSuffix};
    // An aside marked `replaced` is one whose name the new file took. None is found for a name
    // that was free before this run.
    const auto aside = std::find_if(
        ledger.asides.begin(), ledger.asides.end(),
        [&](const PublishLedger::Aside& one) { return one.replaced && one.final_name == name; });
    try {
      session.EnterExisting(name.folder);
      session.Uploader().Rename(name.name, temporary.name);
      ledger.temporaries.push_back(temporary);
    } catch (const Exception& failure) {
      lines.Fail("cannot take this publish's " + Quoted(name.Path()) +
                 " back out from under the previous manifest: " + failure.Message());
      // The new file stays live, so its name stays among the renamed ones for the summary. Its
      // aside keeps `replaced`, which stops the last loop from touching either file.
      kept.push_back(name);
      continue;
    }
    if (aside == ledger.asides.end()) {
      lines.Ok("took this publish's " + Quoted(name.Path()) +
               " back out: the previous manifest does not list it");
      continue;
    }
    // Put back below with the asides whose name is free.
    aside->replaced = false;
  }
  if (!committed) {
    // Names were kept from last to first, so they are turned round again: of a, b, c with c and a
    // refused, `kept` is c, a and the ledger gets a, c.
    ledger.renamed.assign(kept.rbegin(), kept.rend());
    TakeBackUnanswered(session, held, ledger, lines);
  }
  for (const PublishLedger::Aside& aside : ledger.asides) {
    const RemoteName& final_name = aside.final_name;
    // Still marked means the new file holds the name, either because it could not be taken out or
    // because the release is committed and only deleting the old file failed.
    if (aside.replaced) {
      left.push_back(aside);
      continue;
    }
    try {
      session.EnterExisting(final_name.folder);
      const std::string temporary = final_name.name + kPartialSuffix;
      // A rename in whose reply was lost: this run's file is under the name
      // and its temporary gone (the lock keeps every other writer out).
      if (session.Ftp().Size(final_name.name) >= 0 && session.Ftp().Size(temporary) < 0) {
        session.Uploader().Rename(final_name.name, temporary);
        ledger.temporaries.push_back({final_name.folder, temporary});
      }
      // Asked again, since the step above may just have freed the name. A name that still holds a
      // file is not renamed over; the aside stays in the ledger instead.
      if (session.Ftp().Size(final_name.name) < 0) {
        session.Uploader().Rename(aside.aside, final_name.name);
        lines.Ok("put the previous " + Quoted(final_name.Path()) + " back under its name");
        continue;
      }
    } catch (const Exception& failure) {
      lines.Fail("cannot put the previous " + Quoted(final_name.Path()) + " back from " +
                 Quoted(final_name.folder + aside.aside) + ": " + failure.Message());
    }
    left.push_back(aside);
  }
  ledger.asides = left;
}

void RemoveTemporaries(PublishSession& session, PublishLedger& ledger, CheckLines& lines) {
  if (ledger.temporaries.empty()) return;
  const std::size_t count = ledger.temporaries.size();
  std::vector<RemoteName> left;
  for (const RemoteName& temporary : ledger.temporaries) {
    try {
      session.EnterExisting(temporary.folder);
      // The size check passes over a temporary that never reached the server, or one listed twice
      // after a lost reply and already deleted.
      if (session.Ftp().Size(temporary.name) >= 0) session.Uploader().Delete(temporary.name);
    } catch (const EIdFTPServiceNotAvailable&) {
      // The server is closing the connection, so trying the others is pointless. The ledger's list
      // is still whole here, as it is replaced only after the loop.
      throw;
    } catch (const Exception& failure) {
      lines.Warn("cannot remove " + Quoted(temporary.Path()) + ": " + failure.Message());
      left.push_back(temporary);
    }
  }
  ledger.temporaries = left;
  if (left.empty()) {
    lines.Ok("removed this publish's " + std::to_string(count) +
             (count == 1 ? " temporary" : " temporaries") + " from the server");
  }
}

std::string SizeText(std::int64_t size) {
  return size < 0 ? std::string("not there") : std::to_string(size) + " bytes";
}

// One line per name of the release, as SIZE and the listing give it.
void Survey(PublishSession& session, const PublishTarget& target, const PublishPlan& plan,
            const ServerLook& look, const PublishLedger& ledger, CheckLines& lines) {
  for (const ReleaseFile& file : plan.files) {
    const std::string folder = RemoteFolderOf(target, file.subfolder);
    const std::string path = folder + file.name;
    // Stays -1, the same as for a missing file, when the folder cannot be entered.
    std::int64_t size = -1;
    if (session.EnterExisting(folder)) size = session.Ftp().Size(file.name);
    std::string whose;
    if (ledger.Renamed(path)) {
      whose = size == file.size ? "this publish's new file" : "not the size this publish sent";
    } else {
      const ManifestFile* previous =
          look.manifest.Good() ? look.manifest.manifest->Find(file.ManifestPath()) : nullptr;
      // A listed size of 500 against 500 on the server reads as before, against 300 as changed.
      // With no previous entry there is nothing to compare with, and the text is "as before" too.
      whose = previous == nullptr || previous->size == size
                  ? "as before this publish"
                  : "changed, though this publish did not rename it";
    }
    lines.Say("holds: " + Quoted(path) + ", " + SizeText(size) + ": " + whose);
  }
  const std::string client = RemoteFolderOf(target, kManifestFolder);
  std::string manifest_text = "no manifest";
  if (session.EnterExisting(client)) {
    // The state and the parsed manifest decide here, not Good(). Comparing the whole text tells
    // this publish's manifest from the previous one even if both carry the same serial.
    const RemoteManifest now = FetchRemoteManifest(session.Ftp(), {});
    if (now.state != RemoteManifest::State::kMissing && now.manifest) {
      manifest_text = "serial " + std::to_string(now.manifest->serial) +
                      (now.text == plan.manifest.text ? ", this publish's" : "");
      if (now.text != plan.manifest.text && now.text == look.manifest.text) {
        manifest_text += ", as before this publish";
      }
    } else if (now.state != RemoteManifest::State::kMissing) {
      manifest_text = "a file that is not a manifest";
    }
  }
  lines.Say("holds: " + Quoted(client + kManifestName) + ": " + manifest_text);
  std::set<std::string> folders;
  for (const char* subfolder : {"report/", "schemas/", kManifestFolder}) {
    folders.insert(RemoteFolderOf(target, subfolder));
  }
  for (const std::string& folder : folders) {
    if (!session.EnterExisting(folder)) continue;
    // Not read afterwards: a folder the server refuses to list adds no lines.
    std::string problem;
    for (const std::string& name : session.ListHere(problem)) {
      if (IsPublishTemporary(name)) {
        lines.Say("holds: " + Quoted(folder + name) +
                  ", a temporary left on the server (the next publish removes it)");
      }
    }
  }
}

void Summary(const PublishLedger& ledger, CheckLines& lines, bool interrupted,
             bool temporaries_left) {
  std::string names;
  for (const RemoteName& each : ledger.renamed) {
    // Names ending in .sig are left out, so a file and its signature are named once.
    if (!EndsWith(each.name, ".sig")) names += " " + each.Path();
  }
  if (interrupted) {
    lines.Say("interrupted: the server holds " +
              (ledger.renamed.empty() ? std::string("the previous release")
                                      : "this publish's" + names +
                                            " and the previous release under every other name") +
              (temporaries_left ? "; some temporaries are left (the next publish removes them)"
                                : "; no temporary of this publish is left on it"));
  } else if (ledger.renamed.empty()) {
    lines.Say(std::string("published: nothing; the server keeps the previous release") +
              (temporaries_left ? " (temporary files go with the next publish)" : ""));
  } else {
    lines.Say("published before the failure:" + names +
              "; every other name keeps the previous release");
  }
}

}  // namespace

void RecoverAfterFailure(const PublishTarget& target, const PublishPlan& plan,
                         const ServerLook& look, PublishLedger& ledger, CheckLines& lines,
                         WaitDisplay& display, bool interrupted) {
  display.End();
  // PutReleaseOnServer sets `wrote` before it makes its first folder; until then it has changed
  // nothing, and no login is needed.
  if (!ledger.wrote) {
    Summary(ledger, lines, interrupted, false);
    return;
  }
  // No waker is passed, so an interruption does not cut the waits of the recovery itself short.
  PublishSession session(target, lines, display);
  try {
    session.Connect(false);
    CompleteManifestPair(session, target, ledger, lines);
    PutPreviousReleaseBack(session, target, plan.held, ledger, lines);
    RemoveTemporaries(session, ledger, lines);
    Survey(session, target, plan, look, ledger, lines);
  } catch (const Exception& failure) {
    // Reached, for example, when the login fails or the server ends the connection. The summary
    // then rests on the ledger as far as the steps had brought it.
    lines.Warn("cannot look at the server after the failure: " + failure.Message() +
               "; what it holds is not known for sure");
  }
  // An old file still aside counts as a temporary here.
  Summary(ledger, lines, interrupted, !ledger.temporaries.empty() || !ledger.asides.empty());
}

// Reports through `lines`: an Exception from the session becomes a failed line and does not reach
// the caller. A bad manifest ends the checks at once, since the files are compared with what it
// lists, while a folder that cannot be entered skips only its own files.
void VerifyRelease(const PublishTarget& target, const PublishPlan& plan, const Bytes& signing_key,
                   const std::string& key_origin, CheckLines& lines, WaitDisplay& display,
                   InterruptWaker* waker, const PatchReference& reference) {
  PublishSession session(target, lines, display, waker);
  try {
    session.Connect();
    const std::string client = RemoteFolderOf(target, kManifestFolder);
    // As the updater fetches it: by its paths from the login folder.
    session.EnterHome();
    const RemoteManifest remote = FetchRemoteManifest(session.Ftp(), signing_key, client);
    if (!remote.Good()) {
      lines.Fail(remote.problem + " (the updater would refuse the release)");
      return;
    }
    // A signature that holds could still belong to an earlier manifest signed with the same key,
    // so the text must match this publish's byte for byte.
    if (remote.text != plan.manifest.text) {
      lines.Fail(Quoted(client + kManifestName) +
                 " is not the manifest this publish made (serial " +
                 std::to_string(remote.manifest->serial) + ", this publish's " +
                 std::to_string(plan.serial) + ")");
      return;
    }
    lines.Ok(Quoted(client + kManifestName) + " (serial " + std::to_string(plan.serial) +
             ") is in place and its signature holds with " + key_origin);
    SignedDownloadCheck signed_check{session.Ftp(), lines, display, signing_key, key_origin};
    for (const ReleaseFile& file : plan.files) {
      const std::string folder = RemoteFolderOf(target, file.subfolder);
      if (!session.EnterExisting(folder)) {
        lines.Fail("cannot enter " + Quoted(folder) + " to check " + file.name);
        continue;
      }
      // Relies on the plan's manifest listing every file of the plan; the comparison above made
      // the remote manifest that same one.
      const ManifestFile* entry = remote.manifest->Find(file.ManifestPath());
      ListedFileCheck check{signed_check, file.subfolder == kManifestFolder, true};
      CheckListedFile(check, *entry, file.name);
    }
    if (!plan.encoded.empty()) {
      if (!session.EnterExisting(client)) {
        lines.Fail("cannot enter " + Quoted(client) + " to check the patches and packed copy");
      } else {
        EncodedBuildCheck check{session.Ftp(), lines, display, reference};
        CheckEncodedBuilds(check, *remote.manifest);
      }
    }
  } catch (const Exception& failure) {
    lines.Fail(failure.Message());
  }
}

}  // namespace versao
