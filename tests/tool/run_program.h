// Runs a program (the built versao-tool, openssl) and takes what it printed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace versao::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string Both() const { return out + err; }
};

// Runs `program` with `args` and no input, waits for it, and returns its
// exit code and output. `program` without a folder is looked up in PATH.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// While it lives, the programs this process starts keep their temporary
// files in `folder` (TMPDIR, TMP and TEMP point there), so that a test sees
// its own and no other test's, whatever runs beside it.
class ProgramsTemporaryFolder {
 public:
  explicit ProgramsTemporaryFolder(const std::string& folder);
  // The variables as they were.
  ~ProgramsTemporaryFolder();
  ProgramsTemporaryFolder(const ProgramsTemporaryFolder&) = delete;
  ProgramsTemporaryFolder& operator=(const ProgramsTemporaryFolder&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// While it lives, the programs this process starts see `name` set to
// `value` (the account password of publish, VERSAO_FTP_PASSWORD).
class ProgramsVariable {
 public:
  ProgramsVariable(const std::string& name, const std::string& value);
  ~ProgramsVariable();
  ProgramsVariable(const ProgramsVariable&) = delete;
  ProgramsVariable& operator=(const ProgramsVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The versao-tool of this build.
inline ProgramRun RunTool(const std::vector<std::string>& args) {
  return RunProgram(VERSAO_TOOL_BINARY, args);
}

}  // namespace versao::testing
