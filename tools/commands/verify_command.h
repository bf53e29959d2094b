#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool verify versao.ini|SIGNINGKEY FILE [FILE.sig]: whether the
// signature holds, as the updater decides it.
int VerifyCommand(const std::vector<std::string>& args);

}  // namespace versao
