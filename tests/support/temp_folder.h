// A fresh folder per test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

namespace versao::testing {

class TempFolder {
 public:
  TempFolder();
  // The folder at `path` (made when missing) in place of a fresh one: on a
  // file system of the test's own, say. Removed all the same.
  explicit TempFolder(std::filesystem::path path);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The folder as the installation folder is written: ending in its separator.
  std::string WithSeparator() const;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // A name ending in ".pem" (a private key) is made readable by its owner only.
  void Write(const std::string& name, const std::string& contents) const;
  std::string Read(const std::string& name) const;
  bool Has(const std::string& name) const;
  // Every regular file below the folder, by relative path, with its contents.
  std::map<std::string, std::string> Files() const;

 private:
  std::filesystem::path path_;
};

}  // namespace versao::testing
