// What every fuzz target uses to state an invariant. A broken invariant must
// stop the run the way a sanitizer does, so that libFuzzer keeps the input as
// a reproducer; assert() would vanish in a build with NDEBUG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace versao {

inline void FuzzCheck(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
  std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace versao
