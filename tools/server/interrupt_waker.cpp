#include "tools/server/interrupt_waker.h"

#include <chrono>

namespace versao {

namespace {

// How often the stop is repeated until the main thread has seen it: each
// wait of the connection restarts its context, which forgets an earlier stop.
constexpr auto kRestopInterval = std::chrono::milliseconds(50);

}  // namespace

void InterruptWaker::Watch(asio::io_context* io) {
  std::lock_guard<std::mutex> lock(mutex_);
  io_ = io;
}

void InterruptWaker::Wake() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!acknowledged_) {
    if (io_ != nullptr) io_->stop();
    acknowledged_changed_.wait_for(lock, kRestopInterval);
  }
}

void InterruptWaker::Acknowledge() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    acknowledged_ = true;
    io_ = nullptr;
  }
  acknowledged_changed_.notify_all();
}

}  // namespace versao
