/*
 * Makes a release's compressed frames in memory and afterwards brings the history folder up to
 * date. MakeFrames has to come first, since it loads `build_` and `sha256_`, which the patches and
 * the record are made from. AddServerBase can then add one more patch, using `bases_` to see what
 * has been patched from already. Frames filters the result, Reference gives back the bytes of a
 * base, and Prune acts only after Record has succeeded.
 */
#include "tools/server/publish_history.h"

#include <algorithm>
#include <memory>

#include "platform/failures.h"
#include "platform/interrupt_cleanup.h"
#include "platform/sha256.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "tools/server/temporary_download.h"
#include "tools/support/command_support.h"

namespace versao {

PublishHistory::PublishHistory(FileSystem& files, const std::string& folder, int keep)
    : history_(files, folder), keep_(keep) {}

void PublishHistory::MakeFrames(const ReleaseFile& new_build, CheckLines& lines) {
  // The build was digested earlier and is read again here. Comparing the digests makes sure the
  // frames are made from the very bytes the release lists; a file changed in between ends the
  // publish.
  if (!ReadWholeFile(new_build.local, build_) || Sha256Hex(Sha256Of(build_)) != new_build.sha256) {
    throw EFOpenError("cannot read " + Quoted(new_build.local) +
                      " again as it was digested (changed while publishing?)");
  }
  sha256_ = new_build.sha256;
  const std::vector<KeptBuild> kept = history_.Builds();
  lines.Ok("the history folder " + Quoted(history_.Folder()) + " holds " +
           std::to_string(kept.size()) + (kept.size() == 1 ? " build" : " builds") +
           " (publish keeps the last " + std::to_string(keep_) + ")");
  for (const std::string& name : history_.Foreign()) {
    lines.Warn(Quoted(history_.Folder() + name) +
               " in the history folder is none publish wrote: never a base, never removed");
  }
  std::vector<PatchBase> bases;
  // Walked backwards to offer the newest build first: kept builds 3, 4 and 5 become candidates in
  // the order 5, 4, 3.
  for (auto each = kept.rbegin(); each != kept.rend(); ++each) {
    bases.push_back({each->sha256, "kept build " + std::to_string(each->sequence)});
  }
  // The packed copy needs no base, so there is a frame even when the history is empty.
  frames_.push_back(MakePacked(sha256_, build_));
  lines.Ok("made the " + FrameSizeText(frames_.back(), new_build.size));
  for (const PatchBase& base : PatchBases(sha256_, bases, std::nullopt)) {
    // The newest file of the build, as PatchBases names it.
    const auto build = std::find_if(kept.rbegin(), kept.rend(), [&](const KeptBuild& each) {
      return each.sha256 == base.sha256;
    });
    std::string problem;
    // The iterator is used without a test against rend(): this relies on PatchBases returning only
    // digests it was given, which all came from `kept`.
    const std::optional<std::string> reference = history_.Read(*build, problem);
    if (!reference) {
      lines.Warn("no patch from " + base.origin + ": " + problem);
      continue;
    }
    AddPatch(base, *reference, lines);
  }
}

void PublishHistory::AddPatch(const PatchBase& base, const std::string& reference,
                              CheckLines& lines) {
  frames_.push_back(MakePatch(sha256_, base, reference, build_));
  // Noted only once the patch exists. A kept build that could not be read is therefore missing
  // here, and AddServerBase may still get the same build from the server.
  bases_.push_back(base.sha256);
  lines.Ok("made the " + FrameSizeText(frames_.back(), static_cast<std::int64_t>(build_.size())));
}

void PublishHistory::AddServerBase(PublishSession& session, const PublishTarget& target,
                                   const ServerLook& look, CheckLines& lines,
                                   WaitDisplay& display) {
  // A manifest the key does not verify names no build installations took.
  if (!look.manifest.Good()) return;
  const ManifestFile* entry = look.manifest.manifest->Find(kNewBuildPath);
  if (entry == nullptr) return;
  std::vector<PatchBase> made;
  for (const std::string& sha256 : bases_) made.push_back({sha256, ""});
  const std::vector<PatchBase> bases =
      PatchBases(sha256_, made, PatchBase{entry->sha256, "the server's current build"});
  // The count tells whether the server's build was accepted as a new base. With two patches made,
  // two bases back mean it adds nothing, and three mean it was appended last, where back() finds
  // it.
  if (bases.size() == made.size()) return;
  const PatchBase& base = bases.back();
  const std::string client = RemoteFolderOf(target, kManifestFolder);
  // One string carries the outcome of all the steps below: whichever goes wrong fills it, and the
  // warning is written in a single place.
  std::string failure;
  std::string reference;
  std::unique_ptr<TemporaryDownload> download;
  if (!session.EnterExisting(client)) {
    failure = "cannot enter " + Quoted(client);
  } else {
    try {
      download = std::make_unique<TemporaryDownload>(session.Ftp(), display);
    } catch (const std::exception& no_folder) {
      failure = std::string("no temporary folder for the download: ") + no_folder.what();
    }
  }
  if (download) {
    if (!download->Fetch(kNewBuildName, entry->size, failure)) {
      failure = "cannot download it: " + failure;
    } else if (download->Size() != entry->size || download->Sha256() != entry->sha256) {
      failure = std::string("the server's ") + kNewBuildName + " does not match its manifest entry";
    } else if (!ReadWholeFile(download->Path(), reference)) {
      failure = "cannot read its download";
    }
  }
  // Asked before the failure is reported, because an interruption can itself make the download
  // fail and must stop the publish, not pass for a patch left out.
  if (CatchInterrupt::Interrupted()) throw Exception("interrupted");
  if (!failure.empty()) {
    lines.Warn("no patch from " + base.origin + " " + base.sha256.substr(0, 12) + ": " + failure);
    return;
  }
  AddPatch(base, reference, lines);
  server_base_sha256_ = base.sha256;
  // The downloaded copy goes when this method returns, so the bytes are kept for Reference. They
  // are moved only now, as AddPatch still had to read them.
  server_base_ = std::move(reference);
}

std::vector<EncodedBuild> PublishHistory::Frames(CheckLines& lines) {
  std::vector<std::string> left_out;
  std::vector<EncodedBuild> listed =
      FramesWorthListing(frames_, static_cast<std::int64_t>(build_.size()), left_out);
  for (const std::string& each : left_out) lines.Ok("left out the " + each);
  return listed;
}

std::optional<std::string> PublishHistory::Reference(const std::string& base_sha256,
                                                     std::string& why_not) const {
  // The server's build is answered from memory, since the history may not hold it.
  if (!server_base_sha256_.empty() && base_sha256 == server_base_sha256_) return server_base_;
  for (const KeptBuild& build : history_.Builds()) {
    if (build.sha256 != base_sha256) continue;
    std::optional<std::string> bytes = history_.Read(build, why_not);
    // A kept file that cannot be read does not end the search, as another with the same digest may
    // serve.
    if (bytes) return bytes;
  }
  // A failed read's own reason is kept over this general one, so `why_not` should come in empty.
  if (why_not.empty()) why_not = "its base " + base_sha256.substr(0, 12) + " is not at hand";
  return std::nullopt;
}

void PublishHistory::Record(CheckLines& lines) {
  if (recorded_) return;
  try {
    const KeptBuild kept = history_.Record(build_, sha256_);
    // Set only after the history has taken the build: after a failure a later call tries again,
    // and Prune stays idle.
    recorded_ = true;
    lines.Ok("kept the new build in the history as " + Quoted(kept.path));
  } catch (const Exception& failure) {
    lines.Warn(
        "cannot keep the new build in the history folder (the next publish makes no "
        "patch from it unless the server still holds it): " +
        failure.Message());
  }
}

void PublishHistory::Prune(CheckLines& lines) {
  // Without the new build in the history, removing old ones could cost a base with nothing to take
  // its place.
  if (!recorded_) return;
  const BuildHistory::Pruned pruned = history_.Prune(keep_);
  for (const std::string& name : pruned.removed) {
    if (ParseKeptBuildName(name)) {
      lines.Ok("removed " + Quoted(history_.Folder() + name) +
               " from the history (it keeps the last " + std::to_string(keep_) + " builds)");
    } else {
      lines.Ok("removed " + Quoted(history_.Folder() + name) +
               ", the part of a build a stopped publish left");
    }
  }
  for (const std::string& problem : pruned.problems) lines.Warn(problem);
}

}  // namespace versao
