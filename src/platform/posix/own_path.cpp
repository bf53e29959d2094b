/*
 * Reads the running program's path from the /proc/self/exe link and cuts it after the last slash
 * to get its folder.
 */
#include "platform/own_path.h"

#include <unistd.h>

namespace versao {

std::string OwnExecutablePath() {
  // readlink gives no length up front: grow until the link fits.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return std::string();
    // A full buffer may hold a cut-off path, so 256 bytes returned into 256 means another try with
    // 512.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string InstallationFolder() {
  const std::string path = OwnExecutablePath();
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace versao
