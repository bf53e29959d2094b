#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool doctor versao.ini: checks the server the way an update uses it.
int DoctorCommand(const std::vector<std::string>& args);

}  // namespace versao
