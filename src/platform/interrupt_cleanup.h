// Cleaning up when the maker's tool is interrupted (Ctrl+C, a termination
// signal, the console closed), so that nothing is left behind: a temporary
// file removed on the spot, or a longer clean-up (a server's temporaries)
// done by the main thread before the program ends.
#pragma once

#include <functional>
#include <string>

namespace versao {

// While it lives, an interruption removes the file at `path`, then the
// program ends as the interruption would have ended it. One at a time.
// Where the system runs the interruption on a thread of its own (Windows),
// the file is still open on the main thread: `wake` is called there to cut
// the main thread's wait short, and the program ends once the owner has
// removed the file and let this object go (or after a few seconds).
class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt(const std::string& path, std::function<void()> wake);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

  // True once an interruption has come (the main thread's cue to stop).
  static bool Interrupted();
};

// While it lives, an interruption does not end the program: Interrupted()
// turns true and `wake` is called on a thread of its own (never inside a
// signal handler), to cut the main thread's waits short. The main thread
// then puts things in order and calls EndAsInterrupted(). A second
// interruption ends the program at once. One at a time; RemoveOnInterrupt
// is not to be used while one lives.
class CatchInterrupt {
 public:
  explicit CatchInterrupt(std::function<void()> wake);
  // Waits for `wake` to return.
  ~CatchInterrupt();
  CatchInterrupt(const CatchInterrupt&) = delete;
  CatchInterrupt& operator=(const CatchInterrupt&) = delete;

  static bool Interrupted();
  // True while one lives.
  static bool Active();
  // Ends the program as the interruption would have ended it.
  [[noreturn]] static void EndAsInterrupted();
};

}  // namespace versao
