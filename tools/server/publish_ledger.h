// What a publish has changed on the server so far: what a failure or an
// interruption leaves to put in order, and to report.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace versao {

// A temporary name ends in ".sig": the refresh never installs such a name, so
// a part of a file left in report/ or schemas/ is never taken for a file.
inline constexpr const char* kPartialSuffix = ".versao-partial.sig";
// Where a server that will not rename onto an existing name keeps the old
// file until the new one is in: a name the refresh never installs either.
inline constexpr const char* kAsideSuffix = ".versao-old.sig";

struct RemoteName {
  std::string folder;  // "site/web/cliente/"
  std::string name;
  std::string Path() const { return folder + name; }
  friend bool operator==(const RemoteName&, const RemoteName&) = default;
};

struct PublishLedger {
  struct Aside {
    RemoteName final_name;
    std::string aside;      // the old file's name while it is aside
    bool replaced = false;  // the new file is in under the final name
  };

  // A writing command has been sent (a folder made, a file stored).
  bool wrote = false;
  // Temporaries this run stored (whole or not) and has not renamed.
  std::vector<RemoteName> temporaries;
  // Final names that hold this run's file.
  std::vector<RemoteName> renamed;
  // Old files moved aside and not deleted yet.
  std::vector<Aside> asides;
  // Files of the previous release this run removed (stale).
  std::vector<std::string> removed;

  void Forget(const RemoteName& temporary) {
    temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), temporary),
                      temporaries.end());
  }
  bool Renamed(const std::string& path) const {
    return std::any_of(renamed.begin(), renamed.end(),
                       [&](const RemoteName& each) { return each.Path() == path; });
  }
};

}  // namespace versao
