// The commands that change a server belong to the maker's tool alone: the
// updater's binary does not hold them, and no source of the updater sends
// them.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace versao::testing {
namespace {

const char* const kWritingCommands[] = {"STOR ", "DELE ", "RNFR ", "RNTO ", "MKD "};

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WritingCommands, TheUpdaterNeverHoldsThem) {
  const std::string updater = Slurp(VERSAO_BINARY);
  const std::string tool = Slurp(VERSAO_TOOL);
  ASSERT_FALSE(updater.empty());
  for (const char* command : kWritingCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(updater.find(command), std::string::npos);
    EXPECT_NE(tool.find(command), std::string::npos);
  }
}

TEST(WritingCommands, OnlyTheToolsSourcesSendThem) {
  const std::filesystem::path src = std::filesystem::path(VERSAO_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = Slurp(entry.path());
    for (const char* command : kWritingCommands) {
      EXPECT_EQ(text.find(std::string("\"") + command), std::string::npos)
          << entry.path() << " sends " << command;
    }
  }
}

}  // namespace
}  // namespace versao::testing
