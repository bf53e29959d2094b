// Reading "versao.state" from the disk, bounded: the file sits in a folder
// anyone with access to the installation may write to, and must not be able
// to take the updater's memory or turn the serial check off unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/release/install_state.h"

namespace versao {

// The most of it that is read; "serial N" and LF needs 27 bytes, and the
// largest state the manifest's bounds allow stays under it.
inline constexpr std::size_t kMaxStateBytes = 64 * 1024;

struct InstallStateFile {
  enum class Kind {
    kMissing,     // no file or folder under the name: it accepted nothing yet
    kRead,        // a state read
    kMalformed,   // a file, but not a state (install_state.h says which)
    kTooLarge,    // larger than kMaxStateBytes, not read
    kFolder,      // a folder under the name
    kUnreadable,  // there, but it cannot be read
  };
  Kind kind = Kind::kMissing;
  // The state read; for every other kind an empty one, serial 0 (the
  // updater's count for a state it cannot read).
  InstallState state;

  // Why it does not count, in English for the maker's tools; empty for
  // kMissing and kRead.
  std::string Problem() const;
};

InstallStateFile ReadInstallStateFile(const std::string& path);

}  // namespace versao
