// The built updater against a server that keeps it waiting: one that drips a
// byte now and then, so that no single wait runs out, and one that stalls
// while the user (or the system shutting down) asks the updater to end. The
// user is never kept waiting without end, and the application stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/ftp_script_server.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

using Clock = std::chrono::steady_clock;

const char kUser[] = "kestrunefx";
const char kPassword[] = "Abcde12!";

void ExpectApplicationKept(const Installation& installation) {
  EXPECT_EQ(installation.Holds("kestrune.exe"), "old");
  EXPECT_EQ(installation.Holds("1kestrune.exe"), "absent");
  EXPECT_FALSE(installation.Has("started.txt"));
}

// The server announces 2^31-1 bytes for the new build and sends one byte
// every 20 s: each byte comes well within every single wait, so only the
// rule that a transfer moving fewer than 1024 bytes in 60 s fails like a
// time-out can end the run. This test takes that minute and a little more:
// the minute is the rule under test, so it cannot be injected away here.
TEST(DripServer, OneByteEveryTwentySecondsEndsTheRunWithTheApplicationKept) {
  static const Release release;
  FtpScriptServer server;
  server.SetAccount(kUser, kPassword);
  release.ServeFrom(server, true);
  server.AddRule({"SIZE", "213 2147483647"});
  FtpDataScript drip;
  drip.file = "kestrunen.exe";
  drip.trickle_bytes = 1;
  drip.trickle_ms = 20000;
  server.SetData("RETR", drip);
  Installation installation(release, server.Port(), kUser, kPassword);
  TempFolder logs;

  const auto start = Clock::now();
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);
  const int exit_code = WaitForUpdater(pid, 150);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);

  EXPECT_EQ(exit_code, 0) << "still running after 150 s (killed): " << logs.Read("stderr");
  if (exit_code == 0) {
    std::cout << "the dripping server was given up after " << seconds.count() << " s\n";
  }
  ExpectApplicationKept(installation);
}

// SIGTERM while the server holds a download half-way: the updater is gone
// within 2 s (the promise is "promptly", and 2 s is what a system that is
// shutting down grants), and the application is where it was.
TEST(TermSignal, StalledDownloadEndsPromptlyWithTheApplicationKept) {
  static const Release release;
  FtpScriptServer server;
  server.SetAccount(kUser, kPassword);
  release.ServeFrom(server, true);
  FtpDataScript stall;
  stall.file = "kestrunen.exe";
  stall.stall_after = 40000;
  server.SetData("RETR", stall);
  Installation installation(release, server.Port(), kUser, kPassword);
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  ASSERT_GT(pid, 0);

  // Stalled: the first 32 KiB block is on the disk, the rest never comes.
  const auto arrival_deadline = Clock::now() + std::chrono::seconds(30);
  while (installation.Read("kestrunen.exe").size() < 32768 && Clock::now() < arrival_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(installation.Read("kestrunen.exe").size(), 32768u) << logs.Read("stderr");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const auto term_deadline = Clock::now() + std::chrono::seconds(2);
  bool gone = false;
  int status = 0;
  while (!gone && Clock::now() < term_deadline) {
    gone = waitpid(pid, &status, WNOHANG) == pid;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "still running 2 s after SIGTERM: " << logs.Read("stderr");
  if (!gone) {
    kill(pid, SIGKILL);
    WaitForUpdater(pid, 5);
  }
  ExpectApplicationKept(installation);
}

}  // namespace
}  // namespace versao::testing
