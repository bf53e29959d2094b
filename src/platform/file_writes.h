// Writing the maker's files: private keys, signatures and rewritten settings.
// Paths are UTF-8 text.
#pragma once

#include <string>

namespace versao {

// Writes `contents` into a new file at `path` that only its owner may read
// and write (mode 0600 where files have modes). Never replaces anything: fails
// with EFCreateError when the path exists.
void WriteNewPrivateFile(const std::string& path, const std::string& contents);

// Puts `contents` at `path` in one step: written beside it first (under
// `path` + ".versao-new"), flushed to disk, then renamed over it, so a failure
// at any point leaves `path` as it was. A file that was there keeps its
// permissions. Fails with EFCreateError or EStreamError, the beside file
// removed.
void WriteFileAtomically(const std::string& path, const std::string& contents);

// Leaves reading and writing to the file's owner only (mode 0600). Fails with
// EStreamError. Does nothing where access is not by file modes (Windows, whose
// folder permissions the installer sets).
void RestrictToOwner(const std::string& path);

// Whether RestrictToOwner changes anything on this system.
bool FilesHaveModes();

}  // namespace versao
