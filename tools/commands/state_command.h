#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool state: the versao.state an installer ships beside versao.ini,
// made from the live release.
int StateCommand(const std::vector<std::string>& args);

}  // namespace versao
