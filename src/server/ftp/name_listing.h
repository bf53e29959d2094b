// The entries of a name listing ("NLST"), as the bytes of the data connection
// give them.
#pragma once

#include <string_view>
#include <vector>

#include "server/ftp/id_ftp_list_item.h"
#include "server/ftp/text_encoding.h"

namespace versao {

// One entry per non-empty line, in order, a line that repeats an earlier one
// left out; lines end at CR, LF or CR LF and a NUL ends the text. Each
// FileName is the whole line, decoded, with nothing trimmed or filtered out
// ("." and folder names included).
std::vector<TIdFTPListItem> ParseNameListing(std::string_view bytes, TextEncoding encoding);

}  // namespace versao
