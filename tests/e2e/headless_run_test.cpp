// The built updater run from a script, with nobody at a terminal: a failure
// left for the error display must not keep the program waiting for ever.
#include <gtest/gtest.h>

#include "support/system/installation.h"

namespace versao::testing {
namespace {

TEST(HeadlessRun, UnreachableServerShowsTheFailureAndEnds) {
  static const Release release;
  Installation installation(release, RefusingPort(), "kestrunefx", "Senha1x!");
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);

  EXPECT_EQ(WaitForUpdater(pid, 60), 0) << "the window was left waiting for a close";
  const std::string said = logs.Read("stderr");
  EXPECT_NE(said.find("erro:\nCannot open file"), std::string::npos) << said;
  EXPECT_EQ(said.find("Ctrl+C"), std::string::npos) << said;
  EXPECT_EQ(installation.Holds("kestrune.exe"), "old");
  EXPECT_EQ(installation.Holds("1kestrune.exe"), "absent");
  EXPECT_FALSE(installation.Has("started.txt"));
}

}  // namespace
}  // namespace versao::testing
