// The first line of a "PASV" reply comes from the server. Whatever it holds,
// the parser gives a usable address (a port that is not 0) or nothing, and
// the address it gives reads back the same when written the usual way.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "server/ftp/ftp_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::optional<PasvAddress> parsed = ParsePasvReply(AsText(data, size));
  if (!parsed) return 0;
  FuzzCheck(parsed->port != 0, "a PASV address has a port");
  std::string line = "Entering Passive Mode (";
  for (const std::uint8_t byte : parsed->address) line += std::to_string(byte) + ",";
  line += std::to_string(parsed->port / 256) + "," + std::to_string(parsed->port % 256) + ")";
  const std::optional<PasvAddress> again = ParsePasvReply(line);
  FuzzCheck(again && again->address == parsed->address && again->port == parsed->port,
            "the address written back reads the same");
  return 0;
}
