#include "tools/server/release_upload.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>

#include "platform/failures.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "server/ftp/ftp_failures.h"
#include "server/release/installation_names.h"
#include "tools/server/publish_leftovers.h"
#include "tools/server/temporary_download.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
const char* const kReleaseFolders[] = {"report/", "schemas/", kManifestFolder};

std::string Partial(const std::string& name) {
  return name + kPartialSuffix;
}

std::string ByteCount(std::int64_t count) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld bytes (%.1f MiB)", static_cast<long long>(count),
                static_cast<double>(count) / kMiB);
  return text;
}

// One file as it goes up: from a local file, or from the bytes it holds.
struct Upload {
  RemoteName final_name;
  std::int64_t size = 0;
  std::string local;                 // the file, when not in memory
  std::optional<std::string> bytes;  // the bytes, when in memory
  std::string sha256;                // of what is sent

  static Upload OfFile(const RemoteName& name, const ReleaseFile& file) {
    Upload upload;
    upload.final_name = name;
    upload.size = file.size;
    upload.local = file.local;
    upload.sha256 = file.sha256;
    return upload;
  }
  static Upload OfBytes(const RemoteName& name, std::string bytes) {
    Upload upload;
    upload.final_name = name;
    upload.size = static_cast<std::int64_t>(bytes.size());
    upload.sha256 = Sha256Hex(Sha256Of(bytes));
    upload.bytes = std::move(bytes);
    return upload;
  }
};

// Signatures, frames and the manifest travel from memory, each upload
// holding its own copy.
std::vector<Upload> Uploads(const PublishTarget& target, const PublishPlan& plan) {
  std::vector<Upload> uploads;
  for (const ReleaseFile& file : plan.files) {
    const std::string folder = RemoteFolderOf(target, file.subfolder);
    uploads.push_back(Upload::OfFile({folder, file.name}, file));
    uploads.push_back(
        Upload::OfBytes({folder, file.name + ".sig"},
                        std::string(file.signature_bytes.begin(), file.signature_bytes.end())));
  }
  const std::string client = RemoteFolderOf(target, kManifestFolder);
  for (const EncodedBuild& frame : plan.encoded) {
    uploads.push_back(Upload::OfBytes({client, frame.name}, frame.frame));
  }
  uploads.push_back(Upload::OfBytes({client, kManifestName}, plan.manifest.text));
  uploads.push_back(
      Upload::OfBytes({client, kManifestSignatureName},
                      std::string(plan.manifest.signature.begin(), plan.manifest.signature.end())));
  return uploads;
}

void Store(PublishSession& session, const Upload& upload, const PublishPlan& plan,
           PublishLedger& ledger, WaitDisplay& display) {
  const RemoteName temporary{upload.final_name.folder, Partial(upload.final_name.name)};
  session.EnterExisting(temporary.folder);
  // Written down before it is sent: a store cut short leaves a part.
  ledger.temporaries.push_back(temporary);
  display.Begin(Quoted(upload.final_name.Path()), upload.size);
  try {
    if (upload.bytes) {
      session.Uploader().StoreBytes(*upload.bytes, temporary.name);
    } else {
      session.Uploader().Store(upload.local, temporary.name,
                               [&display](std::int64_t sent) { display.Progress(sent); });
    }
  } catch (const EServerFull& full) {
    display.End();
    const std::string path = Quoted(temporary.Path());
    const std::string why = " (" + OneLine(full.Message()) + ")";
    throw Exception(
        FullDiskText(plan, full.ReplyCode() == 0
                               ? "it said nothing once every byte of " + path + " was sent" + why
                               : "it refused " + path + why));
  } catch (const Exception& failure) {
    display.End();
    throw Exception("cannot upload " +
                    Quoted(upload.local.empty() ? upload.final_name.name : upload.local) + " to " +
                    Quoted(temporary.folder) + ": " + failure.Message());
  }
  display.End();
  const std::int64_t stored = session.Ftp().Size(temporary.name);
  if (stored >= 0 && stored < upload.size) {
    throw Exception(FullDiskText(plan, "it kept " + std::to_string(stored) + " of the " +
                                           std::to_string(upload.size) + " bytes of " +
                                           Quoted(temporary.Path()) + " and said nothing"));
  }
  if (stored != upload.size) {
    throw Exception("the server holds " + std::to_string(stored) + " bytes of " +
                    Quoted(temporary.Path()) + " after the upload of " +
                    std::to_string(upload.size));
  }
}

// A server may take the bytes, answer 226 and give the size sent, and still
// keep something else: each temporary is read back before any live name
// changes.
void CheckStored(PublishSession& session, const Upload& upload, WaitDisplay& display) {
  const RemoteName temporary{upload.final_name.folder, Partial(upload.final_name.name)};
  session.EnterExisting(temporary.folder);
  std::string sha256;
  std::int64_t got = 0;
  std::string failure;
  if (upload.bytes) {
    try {
      const std::string back =
          session.Ftp().GetToMemory(temporary.name, static_cast<std::size_t>(upload.size));
      got = static_cast<std::int64_t>(back.size());
      sha256 = Sha256Hex(Sha256Of(back));
    } catch (const Exception& caught) {
      failure = caught.Message();
    }
  } else {
    TemporaryDownload download(session.Ftp(), display);
    if (download.Fetch(temporary.name, upload.size, failure)) {
      got = download.Size();
      sha256 = download.Sha256();
    }
  }
  if (!failure.empty()) {
    throw Exception("cannot download " + Quoted(temporary.Path()) +
                    " back to check it: " + failure);
  }
  if (got != upload.size || sha256 != upload.sha256) {
    throw Exception("the server does not hold what was sent as " + Quoted(temporary.Path()) + ": " +
                    std::to_string(got) + " bytes came back of " + std::to_string(upload.size) +
                    (got == upload.size ? ", with another SHA-256" : "") +
                    " (a server that cuts or changes stored files; nothing was renamed)");
  }
}

// Moves the old file under `final_name` aside, where it stays until the new
// manifest is in: true when it did, false when no file is under the name. A
// refusal of a name that holds a file (busy for a moment on some servers)
// gets one more try; a file that will not move fails the publish, since the
// rename in would lose its bytes.
bool MoveAside(PublishSession& session, const RemoteName& final_name, PublishLedger& ledger,
               const std::string& failed_text) {
  const std::string aside = final_name.name + kAsideSuffix;
  FtpUploader& uploader = session.Uploader();
  std::string refusal;
  try {
    uploader.Rename(final_name.name, aside);
  } catch (const EIdFTPServiceNotAvailable& failure) {
    throw Exception(failed_text + failure.Message());
  } catch (const EIdReplyRFCError& refused) {
    if (refused.ReplyCode() / 100 != 5) throw Exception(failed_text + refused.Message());
    refusal = OneLine(refused.Message());
  } catch (const Exception& failure) {
    throw Exception(failed_text + failure.Message());
  }
  if (!refusal.empty()) {
    const std::string refused_text = "the server refused to move the previous file aside as " +
                                     Quoted(aside) + " (" + refusal + ")";
    std::int64_t held = -1;
    try {
      // SIZE answers 213 only for a file that is there.
      held = session.Ftp().Size(final_name.name);
      if (held < 0) return false;
      uploader.Rename(final_name.name, aside);
    } catch (const Exception& failure) {
      throw Exception(failed_text + refused_text + ", and then: " + failure.Message());
    }
  }
  ledger.asides.push_back({final_name, aside, false});
  return true;
}

// Puts the temporary under the final name, the old file moved aside first:
// the live file is never deleted nor renamed over, and when the new one
// cannot go in the old one is put back. A name that held nothing at the
// look but is refused is looked at again: a file may have come since.
void RenameIntoPlace(PublishSession& session, const RemoteName& final_name, bool held,
                     PublishLedger& ledger) {
  const RemoteName temporary{final_name.folder, Partial(final_name.name)};
  session.EnterExisting(final_name.folder);
  FtpUploader& uploader = session.Uploader();
  const std::string failed_text = "cannot rename into " + Quoted(final_name.Path()) + ": ";
  bool aside = held && MoveAside(session, final_name, ledger, failed_text);
  for (bool again = !aside;; again = false) {
    try {
      uploader.Rename(temporary.name, final_name.name);
      break;
    } catch (const Exception& failure) {
      const auto* refused = dynamic_cast<const EIdReplyRFCError*>(&failure);
      const bool refusal = refused != nullptr &&
                           dynamic_cast<const EIdFTPServiceNotAvailable*>(&failure) == nullptr &&
                           refused->ReplyCode() / 100 == 5;
      if (aside) {
        try {
          uploader.Rename(ledger.asides.back().aside, final_name.name);
          ledger.asides.pop_back();
        } catch (const Exception&) {
          // Left for the recovery over a fresh connection.
        }
      }
      if (!again || !refusal) throw Exception(failed_text + failure.Message());
      const std::string text = OneLine(failure.Message());
      std::int64_t now_held = -1;
      try {
        now_held = session.Ftp().Size(final_name.name);
      } catch (const Exception& look) {
        throw Exception(failed_text + "the server refused the rename onto it (" + text +
                        "), and then: " + look.Message());
      }
      if (now_held < 0) throw Exception(failed_text + text);
      aside = MoveAside(session, final_name, ledger, failed_text);
    }
  }
  ledger.Forget(temporary);
  ledger.renamed.push_back(final_name);
  if (aside) ledger.asides.back().replaced = true;
}

// Once the new manifest and its signature are in, the old files are no
// release's: one left behind costs only room, and the next publish removes
// it.
void RemoveAsides(PublishSession& session, PublishLedger& ledger, CheckLines& lines) {
  std::vector<PublishLedger::Aside> left;
  for (const PublishLedger::Aside& aside : ledger.asides) {
    const RemoteName name{aside.final_name.folder, aside.aside};
    try {
      session.EnterExisting(name.folder);
      session.Uploader().Delete(name.name);
    } catch (const EIdFTPServiceNotAvailable&) {
      throw;
    } catch (const EIdReplyRFCError& failure) {
      lines.Warn("cannot remove the previous " + Quoted(aside.final_name.Path()) +
                 ", left aside as " + Quoted(name.Path()) +
                 " (the next publish removes it): " + failure.Message());
      left.push_back(aside);
    }
  }
  ledger.asides = left;
}

// No installation takes a frame the manifest does not list: one left behind
// costs only room, so a removal that fails is a warning, and the next
// publish tries again.
void RemoveStaleFrames(PublishSession& session, const PublishPlan& plan, PublishLedger& ledger,
                       CheckLines& lines) {
  for (const RemoteName& stale : plan.stale_frames) {
    try {
      session.EnterExisting(stale.folder);
      session.Uploader().Delete(stale.name);
    } catch (const Exception& failure) {
      lines.Warn("cannot remove " + Quoted(stale.Path()) +
                 ", a smaller way to an earlier build (no installation takes it; the next "
                 "publish tries again): " +
                 failure.Message());
      continue;
    }
    ledger.removed.push_back(stale.Path());
    lines.Ok("removed " + Quoted(stale.Path()) +
             ": a smaller way to an earlier build, which the new manifest does not list");
  }
}

}  // namespace

std::int64_t PublishPlan::NewBytes() const {
  std::int64_t bytes = static_cast<std::int64_t>(manifest.text.size() + manifest.signature.size());
  for (const ReleaseFile& file : files) {
    bytes += file.size + static_cast<std::int64_t>(file.signature_bytes.size());
  }
  for (const EncodedBuild& frame : encoded) bytes += frame.Size();
  return bytes;
}

ServerLook LookAtServer(PublishSession& session, const PublishTarget& target,
                        const std::vector<Bytes>& vouched) {
  ServerLook look;
  for (const char* subfolder : kReleaseFolders) {
    const std::string folder = RemoteFolderOf(target, subfolder);
    std::vector<std::string>& names = look.names[folder];
    if (!session.EnterExisting(folder)) {
      look.missing_folders.push_back(folder);
      continue;
    }
    std::string problem;
    names = session.ListHere(problem);
    if (std::string(subfolder) == kManifestFolder) {
      look.manifest =
          FetchManifestStrictly(session.Ftp(), vouched, problem.empty() ? &names : nullptr);
    }
  }
  return look;
}

void PlanRemovals(const PublishTarget& target, const ServerLook& look, PublishPlan& plan) {
  plan.stale.clear();
  plan.stale_frames.clear();
  plan.leftovers.clear();
  plan.held.clear();
  plan.listed.clear();
  if (look.manifest.Good()) {
    for (const ManifestFile& entry : look.manifest.manifest->files) {
      const std::size_t slash = entry.path.find('/');
      if (slash == std::string::npos) continue;
      plan.listed[RemoteFolderOf(target, entry.path.substr(0, slash + 1)) +
                  entry.path.substr(slash + 1)] = entry;
    }
  }
  plan.folders_to_make = look.missing_folders;
  for (const auto& [folder, names] : look.names) {
    const bool refresh = folder != RemoteFolderOf(target, kManifestFolder);
    std::set<std::string> kept;
    for (const ReleaseFile& file : plan.files) {
      if (RemoteFolderOf(target, file.subfolder) != folder) continue;
      kept.insert(file.name);
      kept.insert(file.name + ".sig");
    }
    std::set<std::string> framed;
    for (const EncodedBuild& frame : plan.encoded) framed.insert(frame.name);
    std::set<std::string> present(names.begin(), names.end());
    // An old file left aside under no live name is put back first; what the
    // new manifest does not list of it then goes as any stale file.
    for (const std::string& name : names) {
      const std::string original = AsideOriginal(name);
      if (!original.empty() && !present.count(original) && !IsPublishTemporary(original)) {
        present.insert(original);
      }
    }
    for (const std::string& name : present) {
      if (!IsPublishTemporary(name)) plan.held.insert(folder + name);
      if (IsPublishTemporary(name)) {
        plan.leftovers.push_back({folder, name});
      } else if (refresh && !kept.count(name)) {
        plan.stale.push_back({folder, name});
      } else if (!refresh && IsEncodedBuildName(name) && !framed.count(name)) {
        plan.stale_frames.push_back({folder, name});
      }
    }
  }
  plan.previous_bytes = -1;
  if (look.manifest.Good()) {
    plan.previous_bytes = 0;
    for (const ManifestFile& entry : look.manifest.manifest->files) {
      plan.previous_bytes += entry.size;
    }
  }
}

void PrintPublishPlan(const PublishTarget& target, const PublishPlan& plan, CheckLines& lines) {
  for (const std::string& folder : plan.folders_to_make) {
    lines.Say("would make the folder " + Quoted(folder) + " (and any folder above it not there)");
  }
  for (const ReleaseFile& file : plan.files) {
    const std::string folder = RemoteFolderOf(target, file.subfolder);
    lines.Say("would upload it and its signature to " + Quoted(folder) + " as " +
              Quoted(Partial(file.name)) + " and " + Quoted(Partial(file.name + ".sig")) +
              ", check their sizes and SHA-256: " + Quoted(file.local) + " (" +
              std::to_string(file.size) + " bytes)");
  }
  const std::string client = RemoteFolderOf(target, kManifestFolder);
  // ReleaseFiles puts kestrunen.exe, the new build, last.
  for (const EncodedBuild& frame : plan.encoded) {
    lines.Say("would upload the " + FrameSizeText(frame, plan.files.back().size) + " to " +
              Quoted(client) + " as " + Quoted(Partial(frame.name)) +
              ", check its size and SHA-256");
  }
  for (const ReleaseFile& file : plan.files) {
    lines.Say("would rename them to " + Quoted(RemoteFolderOf(target, file.subfolder) + file.name) +
              " and its .sig");
  }
  for (const EncodedBuild& frame : plan.encoded) {
    lines.Say("would rename it to " + Quoted(client + frame.name));
  }
  lines.Say("would then put " + Quoted(RemoteFolderOf(target, kManifestFolder) + kManifestName) +
            " (serial " + std::to_string(plan.serial) + ") and its signature in place, last");
  for (const RemoteName& leftover : plan.leftovers) {
    lines.Say(std::string(!AsideOriginal(leftover.name).empty()
                              ? "would put back (where its name is free, or holds bytes the "
                                "live manifest does not name and it does) or remove "
                              : "would remove ") +
              Quoted(leftover.Path()) + ", left by an earlier publish");
  }
  for (const RemoteName& stale : plan.stale) {
    lines.Say("would remove " + Quoted(stale.Path()) + ": the new manifest does not list it");
  }
  for (const RemoteName& stale : plan.stale_frames) {
    lines.Say("would remove " + Quoted(stale.Path()) +
              ": a smaller way to an earlier build, which the new manifest does not list");
  }
  if (plan.stale.empty() && plan.stale_frames.empty())
    lines.Say(
        "would remove nothing: the server holds no file the new "
        "manifest drops");
  lines.Say("would then download and verify what it published");
}

std::string FullDiskText(const PublishPlan& plan, const std::string& what_happened) {
  std::string text = "the server's disk is probably full: " + what_happened +
                     ". This release needs " + ByteCount(plan.NewBytes()) + " free";
  if (plan.previous_bytes >= 0) {
    text += " beside the previous release's " + ByteCount(plan.previous_bytes) +
            ", which stays until the new one is in place";
  } else {
    text += ", beside the previous release, which stays until the new one is in place";
  }
  return text;
}

void PutReleaseOnServer(PublishSession& session, const PublishTarget& target,
                        const PublishPlan& plan, PublishLedger& ledger, CheckLines& lines,
                        WaitDisplay& display) {
  // Both refresh folders exist even when the release has no such files: an
  // installation that cannot enter one lists whatever folder it is in and
  // would try to install what it finds there.
  ledger.wrote = true;
  for (const char* subfolder : kReleaseFolders) {
    session.EnterMaking(RemoteFolderOf(target, subfolder));
  }
  PutLeftoversInOrder(session, plan, lines, display);

  const std::vector<Upload> uploads = Uploads(target, plan);
  const auto started = std::chrono::steady_clock::now();
  std::int64_t bytes = 0;
  for (const Upload& upload : uploads) {
    Store(session, upload, plan, ledger, display);
    bytes += upload.size;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char speed[64];
  std::snprintf(speed, sizeof speed, "%.1f MiB in %.3f s, %.1f MiB/s", bytes / kMiB, seconds,
                seconds > 0 ? bytes / kMiB / seconds : 0.0);
  lines.Ok("uploaded " + std::to_string(uploads.size()) +
           " files under temporary names, sizes checked (" + speed + ")");
  for (const Upload& upload : uploads) CheckStored(session, upload, display);
  lines.Ok("downloaded the " + std::to_string(uploads.size()) +
           " temporaries back: each holds exactly the bytes sent (size and SHA-256)");

  // Report and schema files first, kestrunen.exe, the file every update
  // starts from, after them, then the patches and packed copy; the manifest
  // and its signature last, so that the server's manifest only ever names
  // files already in place. A file and its signature go in together; a
  // patch or packed copy has none.
  for (std::size_t at = 0; at < uploads.size();) {
    const RemoteName& name = uploads[at].final_name;
    const std::string signature =
        name.name == kManifestName ? std::string(kManifestSignatureName) : name.name + ".sig";
    const bool paired = at + 1 < uploads.size() && uploads[at + 1].final_name.name == signature;
    RenameIntoPlace(session, name, plan.held.count(name.Path()) != 0, ledger);
    if (paired) {
      const RemoteName& pair = uploads[at + 1].final_name;
      RenameIntoPlace(session, pair, plan.held.count(pair.Path()) != 0, ledger);
    }
    if (name.name == kManifestName) {
      lines.Say("published: " + name.Path() + " (serial " + std::to_string(plan.serial) +
                ") and its signature");
    } else {
      lines.Say("published: " + name.Path() + (paired ? " and its signature" : ""));
    }
    at += paired ? 2 : 1;
  }
  RemoveAsides(session, ledger, lines);
  for (const RemoteName& stale : plan.stale) {
    session.EnterExisting(stale.folder);
    try {
      session.Uploader().Delete(stale.name);
    } catch (const Exception& failure) {
      throw Exception("cannot remove " + Quoted(stale.Path()) +
                      ", which the new manifest does not list (the refresh would refuse it "
                      "with a box): " +
                      failure.Message());
    }
    ledger.removed.push_back(stale.Path());
    lines.Ok("removed " + Quoted(stale.Path()) + ": the new manifest does not list it");
  }
  RemoveStaleFrames(session, plan, ledger, lines);
}

}  // namespace versao
