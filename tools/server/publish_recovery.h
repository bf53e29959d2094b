// After a publish failed or was interrupted: the server put in order over a
// fresh connection (this run's temporaries removed, an old file left aside
// put back), then what it holds, found out and said as it is.
#pragma once

#include "tools/server/encoded_build_check.h"
#include "tools/server/publish_ledger.h"
#include "tools/server/publish_session.h"
#include "tools/server/release_upload.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

// Ends with the summary line: "published: nothing; the server keeps the
// previous release", "published before the failure: ...", or with
// `interrupted` "interrupted: the server holds ...".
void RecoverAfterFailure(const PublishTarget& target, const PublishPlan& plan,
                         const ServerLook& look, PublishLedger& ledger, CheckLines& lines,
                         WaitDisplay& display, bool interrupted);

// Over a fresh login, what the updater would meet: the manifest, signed with
// `signing_key`, the one this publish made; every file it lists with the
// size and SHA-256 it lists (a SIZE of 2^31 or more fails for the bar's
// files), and each FILE.sig for installations of the previous updater; each
// patch and packed copy, decoded into the new build (a patch against the
// base `reference` gives).
void VerifyRelease(const PublishTarget& target, const PublishPlan& plan, const Bytes& signing_key,
                   const std::string& key_origin, CheckLines& lines, WaitDisplay& display,
                   InterruptWaker* waker, const PatchReference& reference = PatchReference());

}  // namespace versao
