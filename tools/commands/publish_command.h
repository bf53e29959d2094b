#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool publish [--dry-run] [--timeout SECONDS] [--new-key]
//   [--allow-unversioned] [--history DIR [--keep N]]
//   (--settings versao.ini | --signing-key KEY) KEYFILE RELEASE
//   ftp://USER@HOST[:PORT]/[REMOTESITEFOLDER]
// Signs a release folder and puts it on the server so that no final name
// ever holds a partial file, then checks what it published.
int PublishCommand(const std::vector<std::string>& args);

}  // namespace versao
