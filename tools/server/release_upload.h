// The server side of publishing: a signed release uploaded under temporary
// names, checked, renamed into place, and checked again as doctor checks it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "server/connection_profile.h"
#include "tools/commands/check_lines.h"
#include "tools/release/release_files.h"
#include "tools/server/wait_display.h"

namespace versao {

// The account that may write, and where the release goes.
struct PublishTarget {
  ConnectionProfile connection;
  std::string site_folder;  // RemoteSiteFolder, relative to the login folder or absolute

  std::chrono::milliseconds Timeout() const {
    return std::chrono::milliseconds(connection.timeouts.read_ms);
  }
};

// A temporary name ends in ".sig": the refresh never installs such a name, so
// a part of a file left in report/ or schemas/ is never taken for a file.
inline constexpr const char* kPartialSuffix = ".versao-partial.sig";

// The remote folder of a file: RemoteSiteFolder/web/SUBFOLDER.
std::string RemoteFolderOf(const PublishTarget& target, const std::string& subfolder);
std::string RemoteFolderOf(const PublishTarget& target, const ReleaseFile& file);

// What a publish would send, one line each, without connecting.
void PrintPublishPlan(const PublishTarget& target, const std::vector<ReleaseFile>& files);

// Uploads every file and its signature under temporary names, checks their
// sizes, then renames each into place, its signature right after it; removes
// temporaries an earlier publish left and makes missing folders (the client
// folder and both refresh folders, always). True when
// every file is in place; otherwise the failure and which files were
// published are among `lines`.
bool UploadRelease(const PublishTarget& target, const std::vector<ReleaseFile>& files,
                   CheckLines& lines, WaitDisplay& display);

// Over a fresh login: each file's size, and the download and signature of
// every file the updater verifies, as doctor checks them.
void VerifyRelease(const PublishTarget& target, const std::vector<ReleaseFile>& files,
                   const Bytes& signing_key, const std::string& key_origin, CheckLines& lines,
                   WaitDisplay& display);

}  // namespace versao
