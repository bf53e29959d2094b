#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool sign KEYFILE FILE: writes FILE.sig.
int SignCommand(const std::vector<std::string>& args);

}  // namespace versao
