/*
 * Loads a state file whole and sorts the outcome into a Kind, so that a caller can tell an absent
 * file from one that is there but does not count. It opens, checks the size, reads and parses in
 * that order, and a failure on the way returns its kind with an empty state.
 */
#include "server/release/install_state_file.h"

#include "platform/files.h"
#include "platform/read_only_file.h"

namespace versao {

InstallStateFile ReadInstallStateFile(const std::string& path) {
  using Kind = InstallStateFile::Kind;
  ReadOnlyFile file(path, ReadOnlyFile::Names::kExact);
  if (!file.IsOpen()) {
    // The failed open gives no reason, so the path itself is asked for one.
    if (SystemFileSystem().IsFolder(path)) return {Kind::kFolder, {}};
    return {PathExists(path) ? Kind::kUnreadable : Kind::kMissing, {}};
  }
  // The size is known before a byte is read: a huge (or sparse) file costs
  // nothing.
  if (file.Size() > kMaxStateBytes) return {Kind::kTooLarge, {}};
  // The cast loses nothing, as the size is at most kMaxStateBytes here.
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  if (!file.ReadAt(0, text.data(), text.size())) return {Kind::kUnreadable, {}};
  std::optional<InstallState> state = ParseInstallState(text);
  if (!state) return {Kind::kMalformed, {}};
  return {Kind::kRead, std::move(*state)};
}

std::string InstallStateFile::Problem() const {
  switch (kind) {
    case Kind::kMalformed:
      return "cannot be read as \"serial N\"";
    case Kind::kTooLarge:
      return "is larger than " + std::to_string(kMaxStateBytes / 1024) + " KiB";
    case Kind::kFolder:
      return "is a folder";
    case Kind::kUnreadable:
      return "cannot be read";
    case Kind::kMissing:
    case Kind::kRead:
      break;
  }
  return std::string();
}

}  // namespace versao
