// Ctrl+C in the middle of doctor's download leaves no temporary copy.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

// Handed to posix_spawn below, so the child sees the variables this test has set.
extern char** environ;

namespace versao {
namespace {

using testing::FtpDataScript;
using testing::FtpScriptServer;
using testing::SettingsFile;
using testing::TempFolder;

// A name counts only when the prefix sits at its very start: rfind with position 0 tries no later
// place.
std::vector<std::filesystem::path> Downloads(const TempFolder& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    if (entry.path().filename().string().rfind("versao-doctor-", 0) == 0) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(DoctorInterrupted, RemovesItsTemporaryCopy) {
  TempFolder temporary;
  // Changes this process's own environment, which the child inherits, so the child's copy lands
  // where Downloads looks for it.
  const testing::ProgramsTemporaryFolder programs_temporary(temporary.Path().string());
  FtpScriptServer server;
  SettingsFile settings;
  settings.port = server.Port();
  settings.SamePasswordEverywhere("Senha01;");
  server.SetAccount(settings.user, "Senha01;");
  server.AddFile("kestrune.exe", std::string(200000, 'k'));
  server.AddFile("kestrunen.exe", std::string(200000, 'n'));
  server.AddFile("kestrunen.exe.sig", "0");
  FtpDataScript stall;
  // Half of the 200000 bytes: past the 65536 awaited below, yet short of the end, so the signal
  // comes in mid-download.
  stall.stall_after = 100000;
  stall.file = "kestrunen.exe";
  server.SetData("RETR", stall);
  TempFolder install;
  install.Write("versao.ini", settings.Text());
  std::filesystem::permissions(
      install.Path() / "versao.ini",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string ini = install / "versao.ini";
  // Spawned here and not through RunProgram, which returns only once the program has ended and
  // gives no pid to signal.
  const char* const argv[] = {VERSAO_TOOL_BINARY, "doctor", ini.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, VERSAO_TOOL_BINARY, &actions, nullptr,
                          const_cast<char* const*>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // The copy holds whole blocks once the server has stalled.
  bool started = false;
  // At most 2000 rounds of 5 ms, so about 10 seconds of sleep before the test gives up.
  for (int i = 0; i < 2000 && !started; ++i) {
    for (const auto& path : Downloads(temporary)) {
      std::error_code error;
      started = started || std::filesystem::file_size(path, error) >= 65536;
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The program must die of the signal itself; an ordinary exit, even with code 130, does not
  // pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(Downloads(temporary).empty());
}

}  // namespace
}  // namespace versao
