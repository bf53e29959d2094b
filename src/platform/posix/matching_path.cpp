#include "platform/posix/matching_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace versao {

namespace {

bool Exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes outside ASCII are compared as they are: enough for the names the
// updater uses, and it never takes one UTF-8 name for a different one.
bool SameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return b[i] == '\0';
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry of `folder` that matches `name` without regard to case, or "".
std::string FindEntry(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return std::string();
  std::string best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    // Several spellings can live side by side here, unlike on Windows; the
    // lowest in byte order is taken so that every lookup picks the same one.
    if (SameIgnoringCase(name, entry->d_name) && (best.empty() || candidate < best)) {
      best = candidate;
    }
  }
  return best;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

}  // namespace

std::string MatchingPath(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::string resolved = path.front() == '/' ? "/" : "";
  bool matching = true;
  for (const std::string& part : Components(path)) {
    if (matching) {
      const std::string exact = Join(resolved, part);
      if (Exists(exact)) {
        resolved = exact;
        continue;
      }
      const std::string found = FindEntry(resolved, part);
      if (!found.empty()) {
        resolved = Join(resolved, found);
        continue;
      }
      matching = false;
    }
    resolved = Join(resolved, part);
  }
  if (path.back() == '/' && !resolved.empty() && resolved.back() != '/') resolved += '/';
  return resolved;
}

std::string MatchingParentPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  // "a/b/" names "b": the trailing slash is not where the name starts.
  if (slash + 1 == path.size()) return MatchingPath(path);
  return MatchingPath(path.substr(0, slash + 1)) + path.substr(slash + 1);
}

}  // namespace versao
