// Names inside the installation folder match without regard to case, as on
// Windows. Every file operation of this folder goes through MatchingPath.
#pragma once

#include <string>

namespace versao {

// `path` with each component that does not exist under its own spelling
// replaced by an entry of its folder whose name is the same without regard to
// ASCII case (the first in byte order when several are). The exact spelling
// always wins. From the first component that matches nothing on, the rest is
// kept as given, so a path to a file that is yet to be made resolves its
// folders and keeps its own name.
std::string MatchingPath(const std::string& path);

// MatchingPath for the folder of `path`, with the last component kept as
// given: the name under which something new is to appear.
std::string MatchingParentPath(const std::string& path);

}  // namespace versao
