// Runs a program with bytes on its standard input (a key handed over by CI).
#pragma once

#include <string>
#include <vector>

#include "tool/run_program.h"

namespace versao::testing {

// As RunProgram, with `input` as the whole of standard input.
ProgramRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input);

}  // namespace versao::testing
