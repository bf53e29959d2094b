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

// The stop is posted into the client's own context, not called on it: the
// client runs it in its next wait, which is the one for what the server keeps
// back (it sends a command and waits for the reply with nothing between; a
// data connection is read until it has nothing, then waited on). A stop
// called directly could come before that wait and be undone by it. Stopped,
// the wait ends as its deadline would, with nothing arrived.
SilenceAsTimeout::SilenceAsTimeout(FtpScriptServer& server, TIdFTP& ftp)
    : server_(server), target_(std::make_shared<Target>()) {
  target_->io = &ftp.Control().Io();
  server_.OnSilence([target = target_] {
    std::lock_guard lock(target->mutex);
    if (target->io == nullptr) return;
    asio::io_context& io = *target->io;
    asio::post(io, [&io, target] {
      ++target->felt;
      io.stop();
    });
  });
}

SilenceAsTimeout::~SilenceAsTimeout() {
  server_.OnSilence(nullptr);
  std::lock_guard lock(target_->mutex);
  target_->io = nullptr;
}

int SilenceAsTimeout::Felt() const {
  return target_->felt;
}

}  // namespace versao::testing
