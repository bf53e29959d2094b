#include "server/ftp/name_listing.h"

#include <unordered_set>

namespace versao {

std::vector<TIdFTPListItem> ParseNameListing(std::string_view bytes, TextEncoding encoding) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::vector<TIdFTPListItem> items;
  // A name the server repeats would be fetched, or refused, once per
  // repetition: each is taken once.
  std::unordered_set<std::string_view> seen;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view line = bytes.substr(0, end);
    if (!line.empty() && seen.insert(line).second) items.push_back({DecodeText(line, encoding)});
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return items;
}

}  // namespace versao
