#include "tools/release/serial_record.h"

#include <charconv>
#include <sstream>

#include "platform/text.h"
#include "tools/release/private_key_source.h"
#include "tools/support/command_support.h"

namespace versao {

std::string SerialRecordPath(const std::string& history, const std::string& key_file) {
  // A key handed over without a file (CI) leaves the record in the
  // current folder: keep that folder, or give --history.
  if (history.empty()) return (KeyIsAFile(key_file) ? FolderOf(key_file) : "") + kSerialRecordName;
  const char last = history.back();
  const bool separated = last == '/' || last == PathSeparator()[0];
  return history + (separated ? "" : PathSeparator()) + kSerialRecordName;
}

std::string SerialRecordKey(const std::string& host, int port, const std::string& folder) {
  return AsciiLower(host) + ":" + std::to_string(port) + "/" + folder;
}

std::string SerialRecord::Load() {
  serials_.clear();
  if (!PathExists(path_)) return std::string();
  std::string text;
  if (!ReadWholeFile(path_, text)) return "cannot read " + Quoted(path_);
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    std::int64_t serial = 0;
    const char* first = line.data();
    const char* end = first + (space == std::string::npos ? line.size() : space);
    const auto [stop, error] = std::from_chars(first, end, serial);
    if (space == std::string::npos || space + 1 >= line.size() || error != std::errc() ||
        stop != end || serial < 1) {
      return Quoted(path_) + " line " + std::to_string(number) +
             " is not \"SERIAL HOST:PORT/FOLDER\"";
    }
    std::int64_t& kept = serials_[line.substr(space + 1)];
    if (serial > kept) kept = serial;
  }
  return std::string();
}

std::optional<std::int64_t> SerialRecord::Last(const std::string& destination) const {
  const auto found = serials_.find(destination);
  if (found == serials_.end()) return std::nullopt;
  return found->second;
}

bool SerialRecord::Put(FileSystem& files, const std::string& destination, std::int64_t serial) {
  std::int64_t& kept = serials_[destination];
  if (serial > kept) kept = serial;
  std::string text;
  for (const auto& [name, each] : serials_) text += std::to_string(each) + " " + name + "\n";
  return files.WriteAtomically(path_, text);
}

}  // namespace versao
