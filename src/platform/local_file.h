// The local file that a download writes into, block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace versao {

// True when a file (not a folder) is at exactly this path.
bool LocalFileExists(const std::string& path);

class LocalFile {
 public:
  // Creates the file empty and opens it for reading and writing; other
  // programs may read it while it is open but not write it (where the system
  // has such sharing rules). Without `overwrite` an existing file is never
  // replaced. Fails with EFCreateError "Cannot create file "%s". %s": the
  // path made absolute (on Windows with every "/" turned into "\"), and the
  // system's text for the error.
  LocalFile(const std::string& path, bool overwrite);
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Writes all bytes at once, unbuffered. Fails with EStreamError.
  void Write(const char* data, std::size_t size);

 private:
  std::string path_;
  std::intptr_t handle_;
};

}  // namespace versao
