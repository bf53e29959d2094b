#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool keygen KEYFILE: a new signing key; prints its SigningKey= line.
int KeygenCommand(const std::vector<std::string>& args);

}  // namespace versao
