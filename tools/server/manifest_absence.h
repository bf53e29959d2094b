// Whether a server's refusal to give a file says the file is not there.
// Servers word a 550 as they like: "No such file or directory" is plain, but
// "Permission denied", "File unavailable" or "Failed to open file" may stand
// for a file that is there and cannot be read. publish starts a destination
// at serial 1 only on the plain kind.
#pragma once

#include <string>

namespace versao {

// True when `reply_text` (a 550's text) plainly says the file is absent and
// says nothing of access.
bool PlainlyAbsent(const std::string& reply_text);

}  // namespace versao
