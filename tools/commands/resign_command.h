#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool resign [--dry-run] [--timeout SECONDS] [--expires-in DAYS]
//   [--add-key PUB]... [--drop-key PUB]... [--server HOST[:PORT]]...
//   [--rollout P] (--settings versao.ini | --signing-key KEY
//   [--recovery-key KEY]) KEYFILE ADDRESS...
// Signs the live release's manifest again, its serial one higher and its
// steering lines new, and puts only the manifest and its signature in place.
int ResignCommand(const std::vector<std::string>& args);

}  // namespace versao
