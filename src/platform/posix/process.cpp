#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/posix/matching_path.h"

extern char** environ;

namespace versao {

namespace {

// Waits for the child on a thread of its own, so that the caller goes on at
// once and the child leaves no zombie behind while this process lives. It
// waits for that one child only; other children stay their owners' business.
void ReapWhenDone(pid_t child) {
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until this process ends
    // and it passes to init, which is short for the updater.
  }
}

class SpawningStarter : public ProcessStarter {
 public:
  bool StartHidden(const std::string& path) override {
    const std::string found = MatchingPath(path);
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    // The application starts with every signal at its default and none
    // blocked, whatever this process set up for itself (SIGPIPE, for one).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(found.c_str()), nullptr};
    pid_t child = 0;
    const int result = ::posix_spawn(&child, found.c_str(), nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (result != 0) return false;
    ReapWhenDone(child);
    return true;
  }
};

}  // namespace

ProcessStarter& SystemProcessStarter() {
  static SpawningStarter starter;
  return starter;
}

}  // namespace versao
