// The serial publish last put in place on each destination, kept by the
// maker: a server that lost its manifest (a moved host, a wiped folder) does
// not make the next release start again at 1, below what every installation
// holds. One line per destination, "SERIAL HOST:PORT/FOLDER", the host in
// lower case; no user and no password. Kept in the history folder when
// publish has one, else beside the key file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/files.h"

namespace versao {

inline constexpr char kSerialRecordName[] = "versao-serials.txt";

// Where the record is: in `history` when given, else beside `key_file`, or
// in the current folder for a key that is no file ("-", /dev/fd/N, env:).
std::string SerialRecordPath(const std::string& history, const std::string& key_file);

// A destination as the record names it: "host:port/folder".
std::string SerialRecordKey(const std::string& host, int port, const std::string& folder);

class SerialRecord {
 public:
  explicit SerialRecord(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Reads the file; a missing one is an empty record. Empty when it reads,
  // else why not (a line that is not "SERIAL DESTINATION").
  std::string Load();

  // The serial last recorded for `destination`.
  std::optional<std::int64_t> Last(const std::string& destination) const;

  // Raises `destination`'s serial to `serial` (never lowers it) and writes
  // the whole record beside and renames it into place. False when it could
  // not be written.
  bool Put(FileSystem& files, const std::string& destination, std::int64_t serial);

 private:
  std::string path_;
  std::map<std::string, std::int64_t> serials_;
};

}  // namespace versao
