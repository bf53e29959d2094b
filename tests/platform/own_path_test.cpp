#include "platform/own_path.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"

namespace versao {
namespace {

// Every local path is the folder followed directly by a name, so the folder
// keeps its separator.
TEST(OwnPath, FolderIsThePathCutAfterItsSeparator) {
  const std::string path = OwnExecutablePath();
  const std::string folder = InstallationFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), PathSeparator()[0]);
  ASSERT_EQ(path.substr(0, folder.size()), folder);
  const std::string name = path.substr(folder.size());
  EXPECT_EQ(name.find_first_of("\\/"), std::string::npos);
  EXPECT_NE(name.find("versao_platform_tests"), std::string::npos);
  EXPECT_TRUE(SystemFileSystem().IsFile(path));
}

TEST(ProcessStart, MissingProgramDoesNotStart) {
  EXPECT_FALSE(SystemProcessStarter().StartHidden(InstallationFolder() + "no-such-program.exe"));
}

}  // namespace
}  // namespace versao
