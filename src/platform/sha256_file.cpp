#include <algorithm>

#include "platform/read_only_file.h"
#include "platform/sha256.h"

namespace versao {

namespace {

// The file goes through the digest in blocks: an executable is never held
// whole in memory.
constexpr std::size_t kReadBlock = 64 * 1024;

}  // namespace

std::optional<Bytes> Sha256OfFile(ReadOnlyFile& file) {
  if (!file.IsOpen()) return std::nullopt;
  Sha256 hash;
  const std::uint64_t size = file.Size();
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kReadBlock));
    // A file cut short since it was opened fails here, never passes as its
    // first part.
    if (!file.ReadAt(at, block.get(), piece)) return std::nullopt;
    hash.Update(block.get(), piece);
    at += piece;
  }
  return hash.Finish();
}

std::optional<Bytes> Sha256OfFile(const std::string& path) {
  ReadOnlyFile file(path);
  return Sha256OfFile(file);
}

}  // namespace versao
