// The system's half of SystemErrorText (failures.h), in posix/ and win32/.
#pragma once

#include <string>

namespace versao {

// The system's own text for an OS error code, as the system gives it (line
// end and final period included); empty when it has none.
std::string SystemMessage(int code);

}  // namespace versao
