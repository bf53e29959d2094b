// The file versions that the updater compares before it installs a new
// executable: the maker's tools show them, and say when the updater would
// refuse a release as older than what is installed.
#pragma once

#include <optional>
#include <string>

#include "platform/pe_version.h"

namespace versao {

// "2.0.0.1", or "no file version".
std::string VersionText(const std::optional<FileVersion>& version);

// True when the file begins as a Windows executable does ("MZ").
bool LooksLikeWindowsExecutable(const std::string& path);

// True when the file is a PE image: "MZ", and "PE\0\0" where its DOS header
// points. Such a file carries a version resource, or is refused as a release
// file without one.
bool IsPeImageFile(const std::string& path);

// The file version a manifest writes ("2.0.0.1"), or nothing for "-" and
// anything else.
std::optional<FileVersion> ParseVersionText(const std::string& text);

// "2.0.0.1" or "-", as a manifest writes a file's version.
std::string ManifestVersionText(const std::optional<FileVersion>& version);

struct VersionVerdict {
  bool older = false;  // the updater would refuse the new file
  std::string text;    // one line for the maker or support
};

// The new executable at `new_path` (shown as `new_name`) against the
// installed one at `installed_path`, decided as the updater decides it: only
// when both carry a file version does a lower new one fail.
VersionVerdict CompareWithInstalled(const std::string& new_path, const std::string& new_name,
                                    const std::string& installed_path);

}  // namespace versao
