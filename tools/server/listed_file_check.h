// The check that doctor and publish share for a file the release manifest
// lists: what the server gives for it, downloaded and compared as the
// updater compares it before it keeps the file.
#pragma once

#include <cstdint>
#include <string>

#include "server/release/release_manifest.h"
#include "tools/server/signed_download_check.h"

namespace versao {

// The most a size may be for the updater's progress bar (a signed 32-bit
// maximum): a SIZE of 2^31 or more stops the run.
inline constexpr std::int64_t kLargestBarSize = 0x7FFFFFFF;

struct ListedFileCheck {
  SignedDownloadCheck& signed_check;  // the connection, the lines, the key
  // The file sets the progress bar's maximum (kestrune.exe, kestrunen.exe).
  bool bar = false;
  // Its FILE.sig is checked as well, for installations of the previous
  // updater, which read it instead of the manifest.
  bool legacy_signature = true;
};

// `entry`'s file in the current remote folder, under `name`: the SIZE the
// server gives (below 2^31 for the bar's files, and the entry's size), the
// download bounded by the entry's size, whose size and SHA-256 must be the
// entry's, its file version beside the entry's VERSION, then FILE.sig and
// the installed build's version as SignedDownloadCheck checks them. One line
// per check; true when the updater would keep the file.
bool CheckListedFile(ListedFileCheck& check, const ManifestFile& entry, const std::string& name);

// The SIZE line of a file of the bar: empty when the updater takes `size`.
std::string BarSizeProblem(const std::string& name, std::int64_t size);

}  // namespace versao
