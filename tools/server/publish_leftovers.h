// What a publish that was cut off left on the server: its temporaries, and
// the old files it had moved aside. The next publish, once it holds the
// destination's lock, puts an old file back when the live manifest still
// names its bytes, and removes the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/release/release_manifest.h"
#include "tools/server/publish_session.h"
#include "tools/server/release_upload.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

// What is known of one aside and the name it stands for.
struct AsideFacts {
  // The live manifest's entry for the name; nothing when it lists none
  // (or does not verify).
  std::optional<ManifestFile> entry;
  bool name_free = false;  // no file under the name
  std::int64_t aside_size = -1;
  std::string aside_sha256;
  std::int64_t name_size = -1;
  std::string name_sha256;
};

// True when the aside is the file installations need: the name is free, or
// the live manifest lists the aside's bytes and not those under the name (a
// publish cut off between its renames and its manifest's).
bool AsideGoesBack(const AsideFacts& facts);

// The leftovers of `plan` (PlanRemovals) put in order, each said: old files
// put back first, then every other temporary removed. Fails with Exception.
void PutLeftoversInOrder(PublishSession& session, const PublishPlan& plan, CheckLines& lines,
                         WaitDisplay& display);

}  // namespace versao
