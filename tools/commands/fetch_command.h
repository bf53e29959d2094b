#pragma once

#include <string>
#include <vector>

namespace versao {

// versao-tool fetch ftp://USER@HOST:PORT/path/to/file LOCAL
// versao-tool fetch --settings versao.ini NAME LOCAL
// Downloads one file with the updater's own FTP client.
int FetchCommand(const std::vector<std::string>& args);

}  // namespace versao
