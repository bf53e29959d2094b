// The server side of publishing: a look at what the server holds, then the
// release uploaded under temporary names, checked, renamed into place with
// its manifest last, and what the new manifest no longer lists removed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/release/encoded_builds.h"
#include "tools/release/release_files.h"
#include "tools/release/release_manifest_making.h"
#include "tools/server/publish_ledger.h"
#include "tools/server/publish_session.h"
#include "tools/server/remote_manifest.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

// What the server held before this publish.
struct ServerLook {
  RemoteManifest manifest;
  // The plain file names of each release folder ("site/web/report/"); a
  // folder that is not there holds none.
  std::map<std::string, std::vector<std::string>> names;
  // The release folders that could not be entered: the upload makes them.
  std::vector<std::string> missing_folders;
};

// Logs in (when the session is not yet), reads the manifest and lists the
// client, report and schema folders: only commands that change nothing. The
// manifest is believed when it verifies with one of `vouched`, the keys the
// maker vouches for (VouchedKeys, tools/release/trusted_keys.h): never with
// a key only the manifest itself names. A manifest the server refuses
// without saying it is not there throws EManifestUnreadable; never is it
// taken for missing. Fails with Exception.
ServerLook LookAtServer(PublishSession& session, const PublishTarget& target,
                        const std::vector<Bytes>& vouched);

struct PublishPlan {
  std::vector<ReleaseFile> files;  // digested and signed, in the order of publishing
  SignedManifest manifest;
  std::int64_t serial = 0;
  // What the new manifest does not list in report/ and schemas/, removed
  // once it is in place, and the temporaries of an earlier publish.
  std::vector<RemoteName> stale;
  std::vector<RemoteName> leftovers;
  // The previous release's bytes, from its manifest; -1 when unknown.
  std::int64_t previous_bytes = -1;
  // The patches and the packed copy of the new build (publish --history),
  // uploaded and renamed into place before the manifest that lists them.
  std::vector<EncodedBuild> encoded;
  // Frames of earlier releases in the client folder, under publish's own
  // names, that the new manifest does not list: removed once it is in
  // place, a failure only a warning (no installation takes them).
  std::vector<RemoteName> stale_frames;
  // The paths that held a file at the look (each old file goes aside before
  // its new one goes in), and the live manifest's entries by remote path
  // (which old file a cut-off publish's aside is).
  std::set<std::string> held;
  std::map<std::string, ManifestFile> listed;
  // The release folders the server lacks, made before the uploads.
  std::vector<std::string> folders_to_make;

  // Every byte this release puts on the server: files, signatures, manifest.
  std::int64_t NewBytes() const;
};

// Where each file goes, what goes away; `plan.files`, `manifest` and
// `serial` are set by the caller.
void PlanRemovals(const PublishTarget& target, const ServerLook& look, PublishPlan& plan);

// What a publish would do, for --dry-run.
void PrintPublishPlan(const PublishTarget& target, const PublishPlan& plan, CheckLines& lines);

// Makes the folders, puts an earlier publish's leftovers in order, uploads
// every file, its signature, the patches and packed copy, and the manifest
// under temporary names, checks their sizes and downloads them back to
// compare their SHA-256, renames each into place (the manifest and its
// signature last), each old file moved aside first and kept there until the
// new manifest and its signature are in, then removes the asides, the stale
// files and frames. Each step is written into `ledger` before it is sent. Fails with Exception; a
// full disk is named, with the space the release needs.
void PutReleaseOnServer(PublishSession& session, const PublishTarget& target,
                        const PublishPlan& plan, PublishLedger& ledger, CheckLines& lines,
                        WaitDisplay& display);

// The text for a server that has no room: what the release needs beside the
// previous one.
std::string FullDiskText(const PublishPlan& plan, const std::string& what_happened);

}  // namespace versao
