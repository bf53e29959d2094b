// One entry of a name listing, on its own so that the listing's parser needs
// nothing of the client that holds it.
#pragma once

#include <string>

namespace versao {

// One line of a name listing, whole as the server sent it (decoded to UTF-8).
struct TIdFTPListItem {
  std::string FileName;
};

}  // namespace versao
