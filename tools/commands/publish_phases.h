// The phases of a publish after its arguments, in the order a maker tells
// them: the local preparation (key, release, versions, password, digests,
// signatures, frames), a session per server (look, the server manifest's
// checks, the upload), then the recovery after a failure or the check of
// what was published. PublishRun carries what one phase leaves the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/interrupt_cleanup.h"
#include "tools/server/interrupt_waker.h"
#include "tools/server/publish_history.h"
#include "tools/server/publish_ledger.h"
#include "tools/server/publish_session.h"
#include "tools/server/release_upload.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"
#include "tools/support/command_support.h"

namespace versao {

// What the command line asked for.
struct PublishArguments {
  bool dry_run = false;
  std::string history;
  int keep = 0;
  bool new_key = false;
  bool allow_unversioned = false;
  std::optional<int> timeout_seconds;
  std::string settings;
  std::string signing_key;
  std::vector<std::string> positional;  // KEYFILE RELEASE ADDRESS
};

// How a phase ends the publish before the last one does.
struct PublishEnd {
  enum class Kind { kUsage, kFailed, kDone };
  Kind kind;
  std::string reason;  // for kUsage and kFailed
};
using PhaseResult = std::optional<PublishEnd>;  // nothing: the next phase goes on

struct PublishRun {
  PublishArguments arguments;
  std::vector<PublishTarget> targets;  // the servers, in order
  FtpTimeouts timeouts;
  std::optional<Bytes> signing_key;
  std::string key_origin;
  std::string installed_application;
  std::int64_t installed_serial = 0;
  SecretText key;
  std::optional<PublishHistory> history;
  PublishPlan plan;
  CheckLines lines;
};

// While the servers are asked: the status line, and Ctrl+C caught so that
// it cuts the waits short and the server is put back in order.
class ServerWaits {
 public:
  explicit ServerWaits(const FtpTimeouts& timeouts);
  // The waker stops nothing more, so that the catching thread can end.
  ~ServerWaits() { waker.Acknowledge(); }
  ServerWaits(const ServerWaits&) = delete;
  ServerWaits& operator=(const ServerWaits&) = delete;

  WaitDisplay display;
  InterruptWaker waker;

 private:
  CatchInterrupt interrupt_;
};

// What a session on one server leaves for its recovery.
struct ServerVisit {
  ServerLook look;
  PublishLedger ledger;
  bool failed = false;
};

// Everything before the first server contact.
PhaseResult PrepareLocally(PublishRun& run);
// One session on `target`: its look, the checks of its manifest, the upload
// (or, with --dry-run, what it would do). `visit.failed` after a failure.
PhaseResult PutOnServer(PublishRun& run, const PublishTarget& target, ServerWaits& waits,
                        ServerVisit& visit);
// After a failed session: the server put back, and what it holds said.
PublishEnd RecoverServer(PublishRun& run, const PublishTarget& target, ServerWaits& waits,
                         ServerVisit& visit);
// After a whole upload: every file checked over a fresh login.
void VerifyServer(PublishRun& run, const PublishTarget& target, ServerWaits& waits);
// The last line, from the checks' failures.
PublishEnd Conclusion(const PublishRun& run);

}  // namespace versao
