/*
 * Starts the tool and returns at once, leaving the caller to signal it, wait for it and read its
 * output. That output goes to two files, which can be read during the run or after it and are
 * removed with the object. The pid and the waited flag decide whether the destructor still has a
 * child to kill.
 */
#include "tool/posix/started_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tool/posix/capture_file.h"

extern char** environ;

namespace versao::testing {

StartedTool::StartedTool(const std::vector<std::string>& args, const std::string& cwd)
    : out_path_(NewCaptureFile()), err_path_(NewCaptureFile()) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_TRUNC, 0);
  // File actions run in the order added, so the output files are opened before the folder changes.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv{const_cast<char*>(VERSAO_TOOL_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, VERSAO_TOOL_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
    // Marks a failed start. Signal and the destructor test for it, because kill with -1 would
    // reach every process this user may signal.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

StartedTool::~StartedTool() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    // Collects the killed child, so no zombie stays behind.
    Wait();
  }
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

void StartedTool::Signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int StartedTool::Wait() {
  int status = 0;
  // A signal handled by this process can cut the wait short; it is then taken up again.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  return status;
}

std::string StartedTool::Out() const {
  return ReadCaptureFile(out_path_);
}

std::string StartedTool::Err() const {
  return ReadCaptureFile(err_path_);
}

}  // namespace versao::testing
