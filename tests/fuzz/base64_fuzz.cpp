// Base64 carries the signing key and protected passwords. The strict decoder
// must accept exactly the texts the encoder writes: every accepted text is the
// encoding of what it decodes to, and every encoding decodes to its bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::string text(AsText(data, size));
  if (const std::optional<std::vector<std::uint8_t>> decoded = Base64Decode(text)) {
    FuzzCheck(Base64Encode(*decoded) == text, "only the one written form of the bytes decodes");
  }

  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::string encoded = Base64Encode(bytes);
  FuzzCheck(encoded.size() == (size + 2) / 3 * 4, "four characters for every three bytes");
  const std::optional<std::vector<std::uint8_t>> back = Base64Decode(encoded);
  FuzzCheck(back && *back == bytes, "an encoding decodes to its bytes");
  return 0;
}
