// A release file whose name the updater cannot install (Windows' own file
// names cannot hold such a character, so only here can a maker make one).
#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"

namespace versao {
namespace {

TEST(ReleaseFolderNames, RefusesANameTheUpdaterCannotInstall) {
  testing::TempFolder folder;
  folder.Write("maker.pem", testing::kPkcs8KeyPem);
  folder.Write("release/kestrune.exe", "MZ current build\n");
  folder.Write("release/kestrunen.exe", "MZ new build\n");
  folder.Write("release/schemas/a:b.xsd", "schema");
  const testing::ProgramRun run =
      testing::RunTool({"publish", "--dry-run", "--signing-key", testing::kSigningKey,
                        folder / "maker.pem", folder / "release", "ftp://maker@127.0.0.1:1/x"});
  // The release folder is the maker's own: a local failure.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("\"schemas/a:b.xsd\" (a name the updater cannot install)"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace versao
