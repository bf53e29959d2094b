/*
 * Keeps published builds in one folder, with the file names as the whole index: a name gives a
 * build's place in the order and its SHA-256, and the folder is listed anew whenever the builds
 * are needed. KeptBuildName writes such names, ParseKeptBuildName reads them back, and Builds
 * sorts the ones that parse. Record numbers a new build from the last entry of that list, and
 * Prune removes from its front. The object holds just the folder's path and a reference to the
 * FileSystem, which must outlive it.
 */
#include "tools/release/build_history.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "platform/failures.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "tools/release/serial_record.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// What FileSystem::WriteAtomically writes beside a file before the rename.
const char kBesideSuffix[] = ".versao-new";
const char kExtension[] = ".exe";
// The same width as the %06llu in KeptBuildName; the two change together, or the parser refuses
// padded names.
constexpr std::size_t kPaddedDigits = 6;

// An empty text passes; ParseKeptBuildName has fixed the length at 64 before it asks.
bool IsLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string KeptBuildName(std::uint64_t sequence, const std::string& sha256) {
  char number[32];
  // Six is the least width, not a limit: 42 becomes "000042", while 1234567 keeps its seven
  // digits. The buffer has room for the 20 digits of the largest 64-bit number.
  std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(sequence));
  return number + ("-" + sha256) + kExtension;
}

std::optional<KeptBuild> ParseKeptBuildName(const std::string& name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  // With six digits the name has 6 + 1 + 64 + 4 = 75 characters. Fixing the length here means that
  // the 64 characters taken after the dash are all there, with nothing between them and the
  // extension.
  if (name.size() != dash + 1 + 64 + std::string(kExtension).size() || !EndsWith(name, kExtension))
    return std::nullopt;
  KeptBuild build;
  const char* first = name.data();
  // from_chars takes no blank and no sign for an unsigned number, and stops at the first character
  // that is no digit. Comparing `end` with the dash therefore refuses "12a-...".
  const auto [end, error] = std::from_chars(first, first + dash, build.sequence);
  // A sequence too large for a signed 64-bit number is none publish wrote.
  if (error != std::errc() || end != first + dash || build.sequence == 0 ||
      build.sequence > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  build.sha256 = name.substr(dash + 1, 64);
  if (!IsLowerHex(build.sha256)) return std::nullopt;
  // Leading zeros only as publish pads to six digits: "0000042-..." is not
  // its spelling.
  if (name[0] == '0' && dash != kPaddedDigits) return std::nullopt;
  return build;
}

BuildHistory::BuildHistory(FileSystem& files, const std::string& folder)
    : files_(files), folder_(folder) {
  // The separator is added once here, so that the other methods can append a file name directly.
  // An empty name stays empty for Problem to report, instead of turning into the root folder.
  if (!folder_.empty() && folder_.back() != '/' && folder_.back() != PathSeparator()[0]) {
    folder_ += PathSeparator();
  }
}

std::string BuildHistory::Problem() const {
  if (folder_.empty()) return "the history folder has no name";
  if (files_.IsFolder(folder_)) return std::string();
  std::error_code error;
  // The separator is cut off first: parent_path of "a/b/" is "a/b", the folder itself, and not
  // "a".
  const std::filesystem::path path = PathFromUtf8(folder_.substr(0, folder_.size() - 1));
  if (std::filesystem::exists(path, error)) {
    return Quoted(Utf8FromPath(path)) + " is there but is not a folder";
  }
  // A bare name such as "history" has no parent path; it would be made in the current folder, so
  // that one is looked at.
  const std::filesystem::path parent =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(parent, error)) {
    return "the history folder " + Quoted(Utf8FromPath(path)) +
           " is not there, nor the folder it would be made in";
  }
  return std::string();
}

std::vector<KeptBuild> BuildHistory::Builds() const {
  std::vector<KeptBuild> builds;
  if (!files_.IsFolder(folder_)) return builds;
  for (const std::string& name : files_.FileNames(folder_)) {
    std::optional<KeptBuild> build = ParseKeptBuildName(name);
    if (!build) continue;
    build->path = folder_ + name;
    builds.push_back(std::move(*build));
  }
  // Sequences compare as numbers, since as text "1000000" would come before "999999". The SHA-256
  // settles equal sequences, so the order does not depend on how the folder is listed.
  std::sort(builds.begin(), builds.end(), [](const KeptBuild& a, const KeptBuild& b) {
    return a.sequence != b.sequence ? a.sequence < b.sequence : a.sha256 < b.sha256;
  });
  return builds;
}

std::vector<std::string> BuildHistory::Foreign() const {
  std::vector<std::string> foreign;
  if (!files_.IsFolder(folder_)) return foreign;
  const std::string record = kSerialRecordName;
  for (const std::string& name : files_.FileNames(folder_)) {
    if (ParseKeptBuildName(name) || name == record || name == record + kBesideSuffix) continue;
    // "000042-....exe.versao-new" is a kept build's name once the suffix is off, so it counts as
    // publish's own; the suffix behind some other name does not.
    if (EndsWith(name, kBesideSuffix) &&
        ParseKeptBuildName(name.substr(0, name.size() - std::string(kBesideSuffix).size()))) {
      continue;
    }
    foreign.push_back(name);
  }
  std::sort(foreign.begin(), foreign.end());
  return foreign;
}

std::optional<std::string> BuildHistory::Read(const KeptBuild& build, std::string& problem) const {
  std::string bytes;
  if (!ReadWholeFile(build.path, bytes)) {
    problem = "cannot read " + Quoted(build.path);
    return std::nullopt;
  }
  // The bytes just read are the ones hashed and returned, so a caller never gets content that
  // differs from the name.
  const std::string sha256 = Sha256Hex(Sha256Of(bytes));
  if (sha256 != build.sha256) {
    problem = Quoted(build.path) + " holds other bytes than its name says (SHA-256 " + sha256 + ")";
    return std::nullopt;
  }
  return bytes;
}

KeptBuild BuildHistory::Record(const std::string& build, const std::string& sha256) {
  if (!files_.IsFolder(folder_)) {
    std::error_code error;
    const std::filesystem::path path = PathFromUtf8(folder_.substr(0, folder_.size() - 1));
    // Makes one level only, which is why Problem asks for the parent to be a folder. A folder that
    // appeared in the meantime is no error here, and the second IsFolder call settles the matter.
    std::filesystem::create_directory(path, error);
    if (error || !files_.IsFolder(folder_)) {
      throw EFCreateError("cannot make the history folder " + Quoted(Utf8FromPath(path)) +
                          (error ? ": " + error.message() : std::string()));
    }
    // The new folder is an entry of its parent, so the parent is what gets flushed.
    files_.FlushFolder(ContainingFolder(Utf8FromPath(path)));
  }
  const std::vector<KeptBuild> builds = Builds();
  KeptBuild kept;
  // Checked before the addition: one more would be a sequence ParseKeptBuildName refuses, and the
  // new build would be missing from Builds().
  if (!builds.empty() && builds.back().sequence >= static_cast<std::uint64_t>(INT64_MAX)) {
    throw EFCreateError(Quoted(builds.back().path) +
                        " has the last sequence a build may have: move it out of the folder");
  }
  // Gaps are not filled: after 3 and 7 comes 8, so the newest build has the highest number.
  kept.sequence = builds.empty() ? 1 : builds.back().sequence + 1;
  kept.sha256 = sha256;
  kept.path = folder_ + KeptBuildName(kept.sequence, sha256);
  const auto same = std::find_if(builds.rbegin(), builds.rend(),
                                 [&](const KeptBuild& each) { return each.sha256 == sha256; });
  if (same != builds.rend()) {
    // Published again: it is the newest now, and its bytes are there already.
    if (!files_.Move(same->path, kept.path)) {
      throw EFCreateError("cannot rename " + Quoted(same->path) + " to " + Quoted(kept.path));
    }
    files_.FlushFolder(folder_);
    return kept;
  }
  if (!files_.WriteAtomically(kept.path, build)) {
    throw EFCreateError("cannot write " + Quoted(kept.path));
  }
  return kept;
}

// A removal that fails is noted and the others go on; nothing is thrown for it.
BuildHistory::Pruned BuildHistory::Prune(int keep) {
  Pruned pruned;
  if (!files_.IsFolder(folder_)) return pruned;
  const auto remove = [&](const std::string& name, const std::string& what) {
    if (files_.Delete(folder_ + name)) {
      pruned.removed.push_back(name);
    } else {
      pruned.problems.push_back("cannot remove " + what + " " + Quoted(folder_ + name));
    }
  };
  for (const std::string& name : files_.FileNames(folder_)) {
    if (EndsWith(name, kBesideSuffix) &&
        ParseKeptBuildName(name.substr(0, name.size() - std::string(kBesideSuffix).size()))) {
      remove(name, "the part of a build a stopped publish left");
    }
  }
  const std::vector<KeptBuild> builds = Builds();
  // A `keep` of 0 or less counts as 1. The newest build thus stays, and with it the number from
  // which Record goes on.
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  // Adding on the left avoids size() - kept, which would wrap around when there are fewer builds
  // than `kept`. With 7 builds and 5 to keep, positions 0 and 1 go, the two oldest.
  for (std::size_t at = 0; at + kept < builds.size(); ++at) {
    const std::string name = builds[at].path.substr(folder_.size());
    remove(name, "the old build");
  }
  if (!pruned.removed.empty()) files_.FlushFolder(folder_);
  return pruned;
}

}  // namespace versao
