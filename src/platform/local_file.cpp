/*
 * Opens a file and writes whole buffers to it, turning error codes from Open and WriteSome into
 * exceptions that name the absolute path.
 */
#include "platform/local_file.h"

#include "platform/absolute_path.h"
#include "platform/failures.h"

namespace versao {

LocalFile::LocalFile(const std::string& path, bool overwrite) : path_(path) {
  const int error = Open(overwrite);
  if (error != 0) {
    throw EFCreateError(
        FormatText("Cannot create file \"%s\". %s", {AbsolutePath(path), SystemErrorText(error)}));
  }
}

void LocalFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    int error = 0;
    const std::size_t written = WriteSome(data, size, error);
    if (error != 0) {
      throw EStreamError(FormatText("Cannot write file \"%s\". %s",
                                    {AbsolutePath(path_), SystemErrorText(error)}));
    }
    // WriteSome may take fewer bytes than offered, so the rest goes round again.
    data += written;
    size -= written;
  }
}

}  // namespace versao
