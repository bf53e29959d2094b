/*
 * Judges a fetched manifest as the updater would, and sorts the names found in a remote folder
 * against it. CheckServerManifest goes from the fetch to the state of the manifest, its serial,
 * its steering lines and its entry for the new build, and hands the manifest on for further
 * checks. NameUnlisted takes that manifest, or null when there is none, reports leftovers and
 * unlisted files, and returns the names still to be checked. Nothing is changed on the server or
 * in the installation; the findings go out through CheckLines.
 */
#include "tools/commands/doctor_manifest.h"

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/release/install_state_file.h"
#include "server/release/installation_names.h"
#include "tools/commands/doctor_steering.h"
#include "tools/release/encoded_builds.h"
#include "tools/server/publish_ledger.h"
#include "tools/server/remote_manifest.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// Patches and packed copies are kept in lists of their own, so a lookup among the manifest's files
// does not find them. The path is compared whole, subfolder included.
bool ListsFrame(const ReleaseManifest& manifest, const std::string& path) {
  for (const ManifestPatch& patch : manifest.patches) {
    if (patch.path == path) return true;
  }
  for (const ManifestPacked& packed : manifest.packed) {
    if (packed.path == path) return true;
  }
  return false;
}

// Begins with a colon because it is appended to the reason of a failed line.
const char kRefusedRelease[] =
    ": the updater refuses the release (the one-dash box, the application kept)";

// Compares the manifest's serial with the one in the installation's state file. If the
// installation accepted 7, a manifest with 6 fails, while 7 and 8 pass: an equal serial is the
// same release again, not an older one. The result is told only through `lines`; the caller gets
// no answer back.
void CheckSerial(const ReleaseManifest& manifest, const std::string& installation_folder,
                 CheckLines& lines) {
  const std::string state_path = installation_folder + kStateFileName;
  const std::string serial = "serial " + std::to_string(manifest.serial);
  const InstallStateFile state = ReadInstallStateFile(state_path);
  // A missing state file is the normal case before the first accepted manifest, so it is kept
  // apart from a file that is there but cannot be used, which gets a warning.
  if (state.kind == InstallStateFile::Kind::kMissing) {
    lines.Ok(std::string("no ") + kStateFileName + " in the installation: it has accepted no " +
             "manifest yet, and " + serial + " passes");
    return;
  }
  if (state.kind != InstallStateFile::Kind::kRead) {
    lines.Warn(Quoted(state_path) + " " + state.Problem() + ": the updater counts it as " +
               "0, so an older release would pass");
    return;
  }
  const std::optional<std::int64_t> accepted = state.state.serial;
  if (manifest.serial < *accepted) {
    lines.Fail(std::string(kManifestName) + " has " + serial + ", lower than the " +
               std::to_string(*accepted) + " this installation accepted (" + kStateFileName + ")" +
               kRefusedRelease + " as an older release");
    return;
  }
  lines.Ok(serial + " is not below the " + std::to_string(*accepted) +
           " this installation accepted (" + kStateFileName + ")");
}

}  // namespace

std::optional<ReleaseManifest> CheckServerManifest(const RemoteManifest& remote,
                                                   const std::string& fetch_failure,
                                                   CheckLines& lines, const std::string& key_origin,
                                                   const std::string& installation_folder,
                                                   std::int64_t now) {
  // Looked at before the state: after a failed fetch, `remote` is not consulted at all.
  if (!fetch_failure.empty()) {
    lines.Fail("cannot download " + std::string(kManifestName) + ": " + fetch_failure +
               kRefusedRelease);
    return std::nullopt;
  }
  using State = RemoteManifest::State;
  // Each state but kGood prints its failure and returns, so the manifest is dereferenced below
  // only when it is there. There is no default case; a state added later needs its own case here,
  // or it would fall through to that dereference.
  switch (remote.state) {
    case State::kMissing:
      lines.Fail(remote.problem + kRefusedRelease +
                 "; publish with versao-tool publish, or upload what versao-tool manifest makes");
      return std::nullopt;
    case State::kUnsigned:
      lines.Fail(remote.problem + kRefusedRelease);
      return std::nullopt;
    case State::kBadSignature:
      lines.Fail(remote.problem + " with " + key_origin +
                 " (published with another key, or the two files are of different releases)" +
                 kRefusedRelease);
      return std::nullopt;
    case State::kMalformed:
      lines.Fail(remote.problem + kRefusedRelease);
      return std::nullopt;
    case State::kGood:
      break;
  }
  const ReleaseManifest& manifest = *remote.manifest;
  lines.Ok(std::string(kManifestName) + " (serial " + std::to_string(manifest.serial) + ", " +
           std::to_string(manifest.files.size()) + " files) and its signature hold with " +
           key_origin);
  // A serial that is too low prints a failed line but does not end the function, and neither does
  // a failed steering line below. The manifest is still returned, so the remaining checks can
  // report on the release's files in the same run.
  CheckSerial(manifest, installation_folder, lines);
  for (const SteeringLine& line : SteeringLines(manifest, now)) {
    switch (line.kind) {
      case SteeringLine::Kind::kSay:
        lines.Say(line.text);
        break;
      case SteeringLine::Kind::kOk:
        lines.Ok(line.text);
        break;
      case SteeringLine::Kind::kWarn:
        lines.Warn(line.text);
        break;
      case SteeringLine::Kind::kFail:
        lines.Fail(line.text);
        break;
    }
  }
  // Without this entry there is no new build to check, so here the manifest is withheld from the
  // caller although its signature holds.
  if (manifest.Find(kNewBuildPath) == nullptr) {
    lines.Fail(std::string(kManifestName) + " has no entry for " + kNewBuildPath + kRefusedRelease);
    return std::nullopt;
  }
  return manifest;
}

// Sorts each name by the first test that fits: set aside, temporary, listed patch or packed copy,
// known file, and last unlisted. `refused` only matters in that last group. The returned names
// carry no subfolder and leave out signatures and the manifest's own two files.
std::vector<std::string> NameUnlisted(const std::vector<std::string>& names,
                                      const std::string& subfolder, const ReleaseManifest* manifest,
                                      bool refused, CheckLines& lines) {
  std::vector<std::string> listed;
  for (const std::string& name : names) {
    // AsideOriginal gives the name a file had before it was set aside, or nothing for other names.
    // Files set aside are picked out first so that the warning can name the original.
    if (!AsideOriginal(name).empty()) {
      // doctor writes nothing: what publish would do is said, not done.
      lines.Warn(Quoted(subfolder + name) + " is the previous " +
                 Quoted(subfolder + AsideOriginal(name)) +
                 ", left aside by a publish that was cut off (the next publish puts it back "
                 "where the name is free or the manifest names its bytes and not those under "
                 "the name, else removes it)");
      continue;
    }
    if (IsPublishTemporary(name)) {
      lines.Warn(Quoted(subfolder + name) + " is a temporary left by a publish that stopped " +
                 "(the next publish removes it)");
      continue;
    }
    const bool signature = EndsWith(name, ".sig");
    // A signature is judged by the file it signs, so the four characters of ".sig" are cut off: in
    // "report/", "a.txt.sig" is looked up as "report/a.txt".
    const std::string base = signature ? name.substr(0, name.size() - 4) : name;
    // The manifest and its signature are not expected among the manifest's own entries; without
    // this exception they would be reported as unlisted.
    const bool written_by_publish =
        subfolder == kManifestFolder && (name == kManifestName || name == kManifestSignatureName);
    // A patch or packed copy is listed as a way to the new build, not as a
    // file to keep: its checks are CheckEncodedBuilds'.
    const bool listed_frame = subfolder == kManifestFolder && manifest != nullptr &&
                              ListsFrame(*manifest, subfolder + name);
    if (listed_frame) continue;
    // With no manifest nothing can be called unlisted, so every remaining name counts as known.
    // Signatures are passed over silently here, since only the files they belong to are returned
    // for checking.
    if (manifest == nullptr || written_by_publish || manifest->Find(subfolder + base) != nullptr) {
      if (!signature && !written_by_publish) listed.push_back(name);
      continue;
    }
    if (signature) {
      // A stray signature is only a warning, even when `refused` is set, because this test comes
      // before that one.
      lines.Warn(Quoted(subfolder + name) + " signs a file the manifest does not have");
    } else if (refused) {
      // Comes before the two warnings below, so when the refresh would refuse the file it counts
      // as a failure whatever its name looks like.
      lines.Fail(Quoted(subfolder + name) + " is on the server but not in the manifest: the " +
                 "refresh refuses it with a box");
    } else if (subfolder == kManifestFolder && IsEncodedBuildName(name)) {
      lines.Warn(Quoted(subfolder + name) + " is on the server but not in the manifest: a " +
                 "smaller way to an earlier build, which the next publish removes");
    } else {
      lines.Warn(Quoted(subfolder + name) + " is on the server but not in the manifest: no " +
                 "installation takes it");
    }
  }
  return listed;
}

}  // namespace versao
