#include "platform/read_only_file.h"

namespace versao {

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
  if (!open_ || offset > size_ || size > size_ - offset) return false;
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const std::size_t got = ReadSomeAt(offset, at, size);
    // A file cut short since it was opened ends the read too.
    if (got == 0) return false;
    at += got;
    offset += got;
    size -= got;
  }
  return true;
}

}  // namespace versao
