/*
 * Gives a test a folder on disk and removes it with its contents when the object goes. Files are
 * written and read whole, as bytes, by names relative to the folder. A failed write throws, but
 * reading a missing file gives an empty string, so Has is what tells absent from empty.
 */
#include "support/temp_folder.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace versao::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // Keeps names apart within one process even when two folders get the same clock reading.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("versao-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempFolder::TempFolder(fs::path path) : path_(std::move(path)) {
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Read-only files from tests must not keep the folder alive.
  for (auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempFolder::WithSeparator() const {
  // Joining an empty name adds just the separator: "/tmp/a" becomes "/tmp/a/".
  return (path_ / "").string();
}

void TempFolder::Write(const std::string& name, const std::string& contents) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
  // One check covers both a failed open and a failed write, since either leaves the stream in a
  // failed state.
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out.close();
  // A private key is kept as keygen writes it, readable by its owner only:
  // the tool refuses one that others may read.
  if (file.extension() == ".pem") {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
}

std::string TempFolder::Read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempFolder::Has(const std::string& name) const {
  return fs::is_regular_file(path_ / name);
}

std::map<std::string, std::string> TempFolder::Files() const {
  std::map<std::string, std::string> files;
  for (auto& entry : fs::recursive_directory_iterator(path_)) {
    if (entry.is_regular_file()) {
      // Generic form, so keys use "/" on Windows too, as in "history/notes.txt".
      const std::string relative = fs::relative(entry.path(), path_).generic_string();
      files[relative] = Read(relative);
    }
  }
  return files;
}

}  // namespace versao::testing
