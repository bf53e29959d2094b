#include "platform/files.h"
#include "platform/read_only_file.h"
#include "platform/secret.h"

namespace versao {

bool ReadWholeFile(const std::string& path, std::string& contents) {
  ReadOnlyFile file(path, ReadOnlyFile::Names::kExact);
  if (!file.IsOpen()) return false;
  // Settings and keys pass through here: read straight into one buffer of
  // the file's size, so that no grown-out or block copy is left behind.
  std::string read(static_cast<std::size_t>(file.Size()), '\0');
  const bool ok = file.ReadAt(0, read.data(), read.size());
  if (ok) contents.swap(read);
  WipeSecret(read);
  return ok;
}

}  // namespace versao
