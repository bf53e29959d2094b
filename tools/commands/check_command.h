#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool check versao.ini: every problem of a settings file at once.
int CheckCommand(const std::vector<std::string>& args);

}  // namespace versao
