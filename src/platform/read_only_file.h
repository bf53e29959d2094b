// Pieces of a file read at given offsets, so that a few headers of a large
// executable can be looked at without reading all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace versao {

class ReadOnlyFile {
 public:
  // How the name is found where the file system tells case apart. Windows
  // matches without regard to case either way.
  enum class Names {
    kWithoutCase,  // a name inside the installation folder, as FileSystem
    kExact,        // a settings or maker's file named exactly
  };

  // Opens a regular file for reading, letting others read, write and delete
  // it meanwhile. IsOpen() says whether it worked.
  explicit ReadOnlyFile(const std::string& path, Names names = Names::kWithoutCase);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool IsOpen() const { return open_; }
  // The system's error code of a failed open, for SystemErrorText; 0 when it
  // opened, or when it was refused for not being a regular file.
  int OpenError() const { return error_; }
  // The size in bytes when it was opened.
  std::uint64_t Size() const { return size_; }
  // Exactly `size` bytes from `offset` into `out`; false when the file ends
  // before them or the read fails.
  bool ReadAt(std::uint64_t offset, void* out, std::size_t size);

 private:
  // The system's read: up to `size` (more than 0) bytes from `offset`; 0 at
  // the end of the file or on a failure.
  std::size_t ReadSomeAt(std::uint64_t offset, void* out, std::size_t size);

  std::intptr_t handle_ = -1;
  bool open_ = false;
  int error_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace versao
