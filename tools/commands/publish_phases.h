// The phases of a publish after its arguments, in the order a maker tells
// them: the local preparation (key, release, versions, password, digests,
// signatures, frames), a look at every destination (the server manifests'
// checks, one serial above them all, one signed manifest), a session per
// destination (the upload), then the recovery after a failure or the check
// of what was published on each. PublishRun carries what one phase leaves
// the next.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/interrupt_cleanup.h"
#include "tools/release/release_steering.h"
#include "tools/release/serial_record.h"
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
  std::string recovery_key;
  SteeringChoice steering;
  // --serial N, --state FILE (an installation's versao.state the serial must
  // not go below), --republish, --drop-frames.
  std::optional<std::int64_t> serial;
  std::string state_file;
  bool republish = false;
  bool drop_frames = false;
  // resign: the live release's manifest signed again, nothing else sent.
  bool resign = false;
  // --break-lock AGE: a destination's lock at least this many seconds old
  // is removed.
  std::optional<std::int64_t> break_lock;
  // KEYFILE RELEASE ADDRESS [ADDRESS...]; for resign KEYFILE ADDRESS...
  std::vector<std::string> positional;
};

// How a phase ends the publish before the last one does.
// Each kind but kDone has an exit code of its own (ExitCodeOf).
struct PublishEnd {
  enum class Kind {
    kUsage,
    kFailed,       // a check failed, or a failure of no other kind
    kLocal,        // settings, keys or local files
    kLogin,        // the server refused the login
    kRefused,      // a guard: downgrade, key, folder, serial, lock
    kServer,       // network or server failure
    kInterrupted,  // Ctrl+C
    kDone
  };
  Kind kind;
  std::string reason;  // for every kind but kDone
};
using PhaseResult = std::optional<PublishEnd>;  // nothing: the next phase goes on

struct PublishRun {
  PublishArguments arguments;
  std::vector<PublishTarget> targets;  // the destinations, in order
  FtpTimeouts timeouts;
  std::optional<Bytes> signing_key;
  Bytes recovery_key;                      // empty: none
  Bytes publishing_key;                    // of KEYFILE
  std::vector<std::string> recorded_keys;  // the installation's versao.state, with --settings
  std::string key_origin;                  // the key of KEYFILE, as the lines name it
  std::string settings_origin;             // "of versao.ini", "given"
  std::string installed_application;
  std::int64_t installed_serial = 0;
  SecretText key;
  // With --settings: the installation's account and this month's password,
  // with which the final check reads the release as an update would; empty
  // user: the check logs in as the maker.
  std::string update_user;
  SecretString update_password;
  std::optional<PublishHistory> history;
  // The serial last published on each destination, kept by the maker.
  std::optional<SerialRecord> serials;
  PublishPlan plan;
  CheckLines lines;
  // The destinations whose lock this run made, to remove at its end.
  std::vector<std::size_t> locked;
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

// What a session on one destination leaves for its upload and recovery.
struct ServerVisit {
  std::unique_ptr<PublishSession> session;
  ServerLook look;
  PublishLedger ledger;
  bool failed = false;
  bool published = false;  // its manifest is the new one
  // How a failed session ends the run: a refused login, Ctrl+C, or the
  // network or server.
  PublishEnd::Kind failure_kind = PublishEnd::Kind::kServer;
};

// Everything before the first server contact.
PhaseResult PrepareLocally(PublishRun& run);
// A session on each destination, in order: its look and the checks of its
// manifest; then the serial above them all, the steering lines and the one
// signed manifest (or, with --dry-run, what it would do on each). Nothing is
// written anywhere.
PhaseResult LookAtDestinations(PublishRun& run, ServerWaits& waits,
                               std::vector<ServerVisit>& visits);
// The upload to destination `at`; `visits[at].failed` after a failure.
void PutOnServer(PublishRun& run, std::size_t at, ServerWaits& waits,
                 std::vector<ServerVisit>& visits);
// After a failed session: the server put back, what it holds said, and
// which destinations hold the new release and which the old.
PublishEnd RecoverServer(PublishRun& run, std::size_t at, ServerWaits& waits,
                         std::vector<ServerVisit>& visits);
// After every upload: each destination's files checked over a fresh login.
void VerifyServers(PublishRun& run, ServerWaits& waits);
// The last line, from the checks' failures.
PublishEnd Conclusion(const PublishRun& run);

// Every phase in order, for publish and resign.
PublishEnd RunPublish(PublishRun& run);

// The exit code of a run that ended with `end`, its reason said with the
// command's `help`: publish and resign end alike.
int ExitCodeOf(const PublishEnd& end, const CommandHelp& help);

}  // namespace versao
