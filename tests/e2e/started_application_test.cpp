// What the started application is handed: the updater's own descriptors stay
// with the updater. An inherited control connection would keep the server's
// session open for as long as the application runs, and give the application
// a channel it never asked for; an inherited run lock would keep every later
// update of the folder out for as long as the application runs.
#include <gtest/gtest.h>

#include "support/ftp_script_server.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

// After an honest update the stand-in application lists in descriptors.txt
// beside itself every descriptor it was started with beyond the standard
// three: there are none. The updater itself was started with those three
// only, so any other is one it opened.
TEST(InheritedDescriptors, StartedApplicationHoldsNoDescriptorOfTheUpdater) {
  static const Release release;
  FtpScriptServer server;
  server.SetAccount("kestrunefx", "Abcde12!");
  release.ServeFrom(server, true);
  Installation installation(release, server.Port(), "kestrunefx", "Abcde12!");
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForUpdater(pid), 0);

  // The list is written before the marker, so with the marker it is whole.
  ASSERT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started") << logs.Read("stderr");
  EXPECT_EQ(installation.Read("descriptors.txt"), "none\n");
}

}  // namespace
}  // namespace versao::testing
