// The built versao-tool started and left running, so that a test can do
// something to it half-way (interrupt it, crash it) and then take what it
// printed and how it ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace versao::testing {

class StartedTool {
 public:
  // Starts versao-tool with `args` in the folder `cwd` (empty: this
  // process's), stdin empty, its output into files.
  StartedTool(const std::vector<std::string>& args, const std::string& cwd = std::string());
  // Kills it when it is still running.
  ~StartedTool();
  StartedTool(const StartedTool&) = delete;
  StartedTool& operator=(const StartedTool&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal_number) const;
  // Waits for its end; the status as waitpid gives it.
  int Wait();
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string out_path_;
  std::string err_path_;
};

}  // namespace versao::testing
