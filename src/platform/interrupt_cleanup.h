// Removing a temporary file when the maker's tool is interrupted (Ctrl+C, a
// termination signal, the console closed), so that nothing is left behind.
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

}  // namespace versao
