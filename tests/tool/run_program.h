// Runs a program (the built versao-tool, openssl) and takes what it printed.
#pragma once

#include <string>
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

// The versao-tool of this build.
inline ProgramRun RunTool(const std::vector<std::string>& args) {
  return RunProgram(VERSAO_TOOL_BINARY, args);
}

}  // namespace versao::testing
