// publish --history: the new build's patches from the maker's kept builds and
// from the build the server holds now, its packed copy, and the history
// folder kept up to date once the release is in place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/release/build_history.h"
#include "tools/release/encoded_builds.h"
#include "tools/release/release_files.h"
#include "tools/server/publish_session.h"
#include "tools/server/release_upload.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

class PublishHistory {
 public:
  PublishHistory(FileSystem& files, const std::string& folder, int keep);

  // Empty when the folder can hold the history; else what is wrong.
  std::string Problem() const { return history_.Problem(); }

  // Reads the new build (digested), makes its packed copy and a patch from
  // each kept build, newest first; a line for each, and a warning for a kept
  // build that cannot serve. Fails with Exception when the new build cannot
  // be read or zstd refuses.
  void MakeFrames(const ReleaseFile& new_build, CheckLines& lines);

  // The build the server's manifest lists as cliente/kestrunen.exe, the one
  // installations run now: when it is no base yet, downloaded (bounded by
  // its entry, held to its SHA-256) and patched from. Only with a manifest
  // signed with the key. A failure is a warning: that patch is left out.
  void AddServerBase(PublishSession& session, const PublishTarget& target, const ServerLook& look,
                     CheckLines& lines, WaitDisplay& display);

  // The frames worth listing, with a line for each left out.
  std::vector<EncodedBuild> Frames(CheckLines& lines);

  // The bytes of a base, for checking its patch on the server.
  std::optional<std::string> Reference(const std::string& base_sha256, std::string& why_not) const;

  // After the new manifest is in place: the new build joins the history.
  // A failure is a warning: the release is published all the same.
  void Record(CheckLines& lines);
  // Then the oldest builds beyond the kept number go.
  void Prune(CheckLines& lines);

 private:
  void AddPatch(const PatchBase& base, const std::string& reference, CheckLines& lines);

  BuildHistory history_;
  int keep_;
  std::string build_;
  std::string sha256_;
  std::vector<EncodedBuild> frames_;
  std::vector<std::string> bases_;  // the SHA-256 of every base patched from
  std::string server_base_sha256_;
  std::string server_base_;
  bool recorded_ = false;
};

}  // namespace versao
