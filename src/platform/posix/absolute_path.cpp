/*
 * Makes a path absolute and tidies it textually, returning it unchanged when no absolute form
 * results.
 */
#include "platform/absolute_path.h"

#include <filesystem>

namespace versao {

std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

}  // namespace versao
