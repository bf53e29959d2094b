// Builds made on the spot for the zstd tests: bytes that do not compress on
// their own, the same on every run, so that whatever a frame saves comes
// from its reference. Header-only: the platform suite uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace versao::testing {

inline std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;  // xorshift32
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// `base` with a byte changed every `step` bytes: a rebuild that changed little.
inline std::string Changed(std::string base, std::size_t step) {
  for (std::size_t at = step / 2; at < base.size(); at += step) base[at] ^= 0x5A;
  return base;
}

}  // namespace versao::testing
