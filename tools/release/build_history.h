// The maker's history folder: the builds publish put on the server, the last
// few, kept as the bases of the next release's patches. Installations run
// one of these builds; a patch from it lets them download a small part of
// the next one.
//
// Each build is one file named "SEQUENCE-SHA256.exe": SEQUENCE a decimal
// number (six digits, zero-padded) that rises with every build recorded,
// SHA256 the 64 lower-case hex digits of its bytes. The order lies in the
// name, not in the file's time, which a copy or a restore of the folder does
// not keep. Nothing else in the folder is read or removed; every other name
// (but publish's serial record) is foreign, and said so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace versao {

inline constexpr int kDefaultKeptBuilds = 5;
// Each kept build costs a patch per release, made at zstd's strongest level.
inline constexpr int kMostKeptBuilds = 100;

struct KeptBuild {
  std::uint64_t sequence = 0;
  std::string sha256;  // 64 lower-case hex digits, from the name
  std::string path;

  // The first 12 hex digits, as the lines show a build.
  std::string Short() const { return sha256.substr(0, 12); }
};

// "000042-9f86....exe".
std::string KeptBuildName(std::uint64_t sequence, const std::string& sha256);

// The build a name stands for (path left empty); nothing for any other name,
// a sequence of 0 or beyond a signed 64-bit number, or one spelled otherwise
// than KeptBuildName spells it.
std::optional<KeptBuild> ParseKeptBuildName(const std::string& name);

class BuildHistory {
 public:
  // `folder` with or without its trailing separator; it need not exist yet.
  BuildHistory(FileSystem& files, const std::string& folder);

  const std::string& Folder() const { return folder_; }

  // Empty when `folder` can be the history: a folder, or a name that can be
  // made as one (its parent is a folder). Otherwise what is wrong with it.
  std::string Problem() const;

  // The kept builds, oldest first; none when the folder is not there.
  std::vector<KeptBuild> Builds() const;

  // The names in the folder publish did not write: no kept build, no half of
  // one, not the serial record. Sorted.
  std::vector<std::string> Foreign() const;

  // The bytes of `build`, or nothing (and why in `problem`) when they
  // cannot be read or are not the build its name says: a damaged file is no
  // base for a patch.
  std::optional<std::string> Read(const KeptBuild& build, std::string& problem) const;

  // Keeps `build` (its bytes and their SHA-256) as the newest: written beside
  // under a name Builds() does not take, flushed, then renamed into place
  // and the folder flushed, so that a publish killed at any point leaves no
  // part of a build under a kept name. A build kept already is renamed to
  // the new sequence instead. Makes the folder when it is missing. Fails
  // with Exception, the kept builds as they were.
  KeptBuild Record(const std::string& build, const std::string& sha256);

  struct Pruned {
    std::vector<std::string> removed;   // names removed
    std::vector<std::string> problems;  // removals that failed, one text each
  };
  // Removes the oldest builds beyond the newest `keep`, and the halves of
  // builds a killed publish left beside.
  Pruned Prune(int keep);

 private:
  FileSystem& files_;
  std::string folder_;
};

}  // namespace versao
