/*
 * Runs a program to its end and returns its exit code and what it printed, using files rather than
 * pipes, so a child with much output cannot block on a full pipe. Both public entry points go
 * through one function and differ only in the file opened as standard input. The child takes this
 * process's environment as it is at the spawn, so the classes that set variables must be alive at
 * that moment; they put the old values back when destroyed.
 */
#include "tool/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tool/posix/capture_file.h"
#include "tool/posix/program_input.h"

extern char** environ;

namespace versao::testing {

namespace {

// Read once the program has ended, then removed.
std::string Slurp(const std::string& path) {
  std::string text = ReadCaptureFile(path);
  ::unlink(path.c_str());
  return text;
}

}  // namespace

ProgramsTemporaryFolder::ProgramsTemporaryFolder(const std::string& folder) {
  // Programs and libraries differ in which of these names they read, so all three point to the
  // folder.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::setenv(name, folder.c_str(), 1);
  }
}

ProgramsTemporaryFolder::~ProgramsTemporaryFolder() {
  // A variable that was unset is removed again and not left empty, as the two can mean different
  // things to a program.
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ProgramsVariable::ProgramsVariable(const std::string& name, const std::string& value)
    : name_(name) {
  if (const char* before = std::getenv(name.c_str())) saved_ = before;
  ::setenv(name.c_str(), value.c_str(), 1);
}

ProgramsVariable::~ProgramsVariable() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {

ProgramRun RunWithInputFrom(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input_path) {
  const std::string out_path = NewCaptureFile();
  const std::string err_path = NewCaptureFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  // No O_CREAT: the capture file has to exist before the spawn.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
  // The pointers borrow from program and args, which outlive the spawn; the closing null marks the
  // end of the list.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The "p" form searches PATH, so a bare name such as "openssl" works. The result is an error
  // number, with 0 for success.
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A death by signal is given as a shell gives it: SIGINT, number 2, becomes 130.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Read only after the wait, when the child has written all it will.
  run.out = Slurp(out_path);
  run.err = Slurp(err_path);
  if (spawned != 0) run.err += "cannot start " + program;
  return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return RunWithInputFrom(program, args, "/dev/null");
}

ProgramRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input) {
  const std::string input_path = NewCaptureFile();
  {
    // The inner scope closes the stream, and so flushes it, before the child opens the file.
    std::ofstream file(input_path, std::ios::binary | std::ios::trunc);
    file << input;
  }
  ProgramRun run = RunWithInputFrom(program, args, input_path);
  ::unlink(input_path.c_str());
  return run;
}

}  // namespace versao::testing
