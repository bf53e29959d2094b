// The version resource of an executable is read from files that came from
// the update server. Any bytes: no crash, no read outside them, and a version
// found depends only on bytes that were there, so bytes appended after them
// never change it.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "platform/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::string image(AsText(data, size));
  const std::optional<FileVersion> version = PeFileVersion(image);
  if (version) {
    FuzzCheck(PeFileVersion(image + std::string(4096, '\xFF')) == version,
              "bytes after the image leave a version found as it was");
  }
  return 0;
}
