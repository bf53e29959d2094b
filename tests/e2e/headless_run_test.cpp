// The built updater run from a script, with nobody at a terminal: a failure
// left for the error display must not keep the program waiting for ever.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "support/system/installation.h"

namespace versao::testing {
namespace {

// A loopback port with nobody listening: a connect there is refused.
std::uint16_t RefusingPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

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
