#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/scratch_folder.h"

namespace versao {
namespace {

// What the started program writes into the FIFO, read until it closes it.
// The FIFO ends the wait the moment the program writes: no sleeping.
std::string ReadAll(int fd) {
  std::string text;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // A program that never writes fails the test instead of hanging it.
    if (::poll(&ready, 1, 30000) <= 0) return text + "<no answer>";
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The zombie of the child, if any, shows in /proc as state Z; a reaped
// child has no entry. Waits a bounded while for the reaping thread.
bool GoneOrReaped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(ProcessStart, StartsTheProgramAndLeavesNoZombie) {
  testing::ScratchFolder folder;
  const std::string fifo = folder / "marker";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No arguments reach the program; $0 is its own path.
  folder.Write("kestrune.exe",
               "#!/bin/sh\n"
               "echo \"started $# $$ $0\" > \"$(dirname \"$0\")/marker\"\n");
  ::chmod((folder / "kestrune.exe").c_str(), 0755);
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // Found under another spelling, as the installation's names are.
  ASSERT_TRUE(SystemProcessStarter().StartHidden(folder / "KESTRUNE.EXE"));
  const std::string said = ReadAll(fd);
  ::close(fd);

  const std::string prefix = "started 0 ";
  ASSERT_EQ(said.substr(0, prefix.size()), prefix) << said;
  const std::size_t blank = said.find(' ', prefix.size());
  const pid_t pid = std::stoi(said.substr(prefix.size(), blank - prefix.size()));
  EXPECT_EQ(said.substr(blank + 1), (folder / "kestrune.exe") + "\n");
  EXPECT_TRUE(GoneOrReaped(pid)) << "the child " << pid << " lingers";
}

TEST(ProcessStart, FileThatIsNotAProgramDoesNotStart) {
  testing::ScratchFolder folder;
  folder.Write("kestrune.exe", "not a program");
  ::chmod((folder / "kestrune.exe").c_str(), 0644);
  EXPECT_FALSE(SystemProcessStarter().StartHidden(folder / "kestrune.exe"));
}

}  // namespace
}  // namespace versao
