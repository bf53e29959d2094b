#include "support/silence_as_timeout.h"

#include <asio/post.hpp>
#include <atomic>
#include <mutex>

#include "server/ftp/ftp_control.h"

namespace versao::testing {

struct SilenceAsTimeout::Target {
  std::mutex mutex;
  asio::io_context* io = nullptr;
  std::atomic<int> felt{0};
};

namespace {

// Posted into the client's own context, never called on it from the
// server's thread, so it runs inside the client's waits. Each hop is posted
// behind the context's poll of its sockets, so the stop comes after two
// polls: whatever the server sent before it chose silence (a preliminary
// reply, the data before a stall) has reached the waits it was for, and
// those have ended, before the stop ends the wait that nothing more will
// come to. A wait whose bytes the last poll found still ends well: the
// client counts a wait that completed as its time ran out.
void PostStop(asio::io_context& io, std::shared_ptr<SilenceAsTimeout::Target> target,
              int hops_left);

}  // namespace

// Stopped, the client's wait ends as its deadline would, with nothing arrived.
SilenceAsTimeout::SilenceAsTimeout(FtpScriptServer& server, TIdFTP& ftp)
    : server_(server), target_(std::make_shared<Target>()) {
  target_->io = &ftp.Control().Io();
  server_.OnSilence([target = target_] {
    std::lock_guard lock(target->mutex);
    if (target->io != nullptr) PostStop(*target->io, target, 2);
  });
}

namespace {

void PostStop(asio::io_context& io, std::shared_ptr<SilenceAsTimeout::Target> target,
              int hops_left) {
  asio::post(io, [&io, target, hops_left] {
    if (hops_left > 0) {
      PostStop(io, target, hops_left - 1);
      return;
    }
    ++target->felt;
    io.stop();
  });
}

}  // namespace

SilenceAsTimeout::~SilenceAsTimeout() {
  server_.OnSilence(nullptr);
  std::lock_guard lock(target_->mutex);
  target_->io = nullptr;
}

int SilenceAsTimeout::Felt() const {
  return target_->felt;
}

}  // namespace versao::testing
