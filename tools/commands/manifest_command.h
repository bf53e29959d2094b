#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool manifest KEYFILE RELEASE [--serial N] [--allow-unversioned]:
// writes RELEASE/release.manifest and RELEASE/release.manifest.sig, for a
// maker who uploads with another tool.
int ManifestCommand(const std::vector<std::string>& args);

}  // namespace versao
