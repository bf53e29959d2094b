// Who runs this program, as another process reading a note it left can tell:
// the computer's name and the process number.
#pragma once

#include <string>

namespace versao {

// The computer's name ("?" when the system gives none).
std::string ThisHostName();
// The number the system gave this process.
long ThisProcessNumber();

}  // namespace versao
