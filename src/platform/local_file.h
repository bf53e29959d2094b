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
  // The system's part, in posix/ and win32/: the open, giving the system's
  // error code or 0, and a write of up to `size` (more than 0) bytes, giving
  // how many went out, or 0 with `error` set.
  int Open(bool overwrite);
  std::size_t WriteSome(const char* data, std::size_t size, int& error);

  std::string path_;
  std::intptr_t handle_ = -1;
};

}  // namespace versao
