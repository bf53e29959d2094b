// What an interruption of publish does on the thread that catches it: it
// stops the waits of the connection in use, so that the main thread leaves
// its transfer and puts the server in order over a fresh connection.
#pragma once

#include <condition_variable>
#include <mutex>

#include <asio/io_context.hpp>

namespace versao {

class InterruptWaker {
 public:
  // The connection whose waits an interruption cuts short (null: none).
  void Watch(asio::io_context* io);
  // On the interruption's thread: stops the watched connection, again and
  // again (a stop that lands between two waits is lost) until Acknowledge().
  void Wake();
  // The main thread has seen the interruption: nothing more is stopped.
  void Acknowledge();

 private:
  std::mutex mutex_;
  std::condition_variable acknowledged_changed_;
  asio::io_context* io_ = nullptr;
  bool acknowledged_ = false;
};

}  // namespace versao
