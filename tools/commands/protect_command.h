#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool protect versao.ini: protects the passwords at rest.
int ProtectCommand(const std::vector<std::string>& args);

}  // namespace versao
