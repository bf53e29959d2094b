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
// Where each old file waits while its new one goes in, until the new
// manifest and its signature are in place: the old release stays whole on
// the server, to be put back after a failure. It ends in ".sig" too, since
// the refresh would install any other name it lists.
inline constexpr const char* kAsideSuffix = ".versao-prev.sig";
// The same, as publishes before this one named it.
inline constexpr const char* kEarlierAsideSuffix = ".versao-old.sig";

// The name an aside stands for ("a.rpt" of "a.rpt.versao-prev.sig"); empty
// for a name that is no aside.
inline std::string AsideOriginal(const std::string& name) {
  for (const std::string suffix : {kAsideSuffix, kEarlierAsideSuffix}) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return std::string();
}
inline bool IsPublishTemporary(const std::string& name) {
  return !AsideOriginal(name).empty() ||
         (name.size() > std::string(kPartialSuffix).size() &&
          name.compare(name.size() - std::string(kPartialSuffix).size(), std::string::npos,
                       kPartialSuffix) == 0);
}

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
  // Old files moved aside and not deleted yet: deleted once the new
  // manifest and its signature are in, put back before that.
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
