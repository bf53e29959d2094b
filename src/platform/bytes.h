// Bytes that are not text: digests, keys, signatures.
#pragma once

#include <cstdint>
#include <vector>

namespace versao {

using Bytes = std::vector<std::uint8_t>;

}  // namespace versao
