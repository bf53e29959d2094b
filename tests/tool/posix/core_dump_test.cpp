// versao-tool holds the maker's private key and the account's password:
// killed in the middle of doctor or of publish, it leaves no core file that
// would hold them, even where core files are on.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/posix/started_program.h"
#include "tool/run_program.h"
#include "tool/server_release.h"
#include "tool/settings_files.h"

extern char** environ;

namespace versao {
namespace {

using testing::FtpScriptServer;
using testing::StartedTool;
using testing::TempFolder;

const char kPassword[] = "Senha01;Core";

// While it lives, the programs this process starts may write core files of
// any size.
class CoreFilesOn {
 public:
  CoreFilesOn() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit on = saved_;
    on.rlim_cur = on.rlim_max;
    ::setrlimit(RLIMIT_CORE, &on);
  }
  ~CoreFilesOn() { ::setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

// The core files in `folder` ("core" or "core.PID", as core_pattern names
// them on a machine that writes them beside the program).
std::vector<std::filesystem::path> Cores(const TempFolder& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    if (entry.path().filename().string().rfind("core", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The soft core size limit of a running process: asked of the kernel, or
// read from /proc/PID/limits where prlimit may not look at another process.
std::string CoreLimit(pid_t pid) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_CORE, nullptr, &limit) == 0) {
    return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max core file size", 0) == 0) {
      std::istringstream fields(line.substr(std::string("Max core file size").size()));
      std::string soft;
      fields >> soft;
      return soft;
    }
  }
  return "unknown (" + std::string(std::strerror(errno)) + ")";
}

// Whether this machine writes a core file for a program that allows one: a
// sleep killed with SIGSEGV in `folder`. Without that, only the limits the
// tool sets show anything.
bool MachineWritesCores(const TempFolder& folder) {
  const char* const argv[] = {"/bin/sleep", "30", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  ::kill(pid, SIGSEGV);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const bool wrote = WCOREDUMP(status) || !Cores(folder).empty();
  for (const auto& core : Cores(folder)) std::filesystem::remove(core);
  return wrote;
}

struct Crash {
  const char* name;
  std::function<std::unique_ptr<StartedTool>(FtpScriptServer&, TempFolder&, const TempFolder&)>
      start;
  std::function<bool(FtpScriptServer&)> half_way;
};

TEST(ToolSecrets, NoCoreFileWhenKilledDuringDoctorOrPublish) {
  const CoreFilesOn cores_on;
  TempFolder control;
  const bool machine_writes_cores = MachineWritesCores(control);
  const Crash crashes[] = {
      {"doctor, during the download",
       [](FtpScriptServer& server, TempFolder& folder, const TempFolder& cwd) {
         testing::SettingsFile settings;
         settings.port = server.Port();
         settings.SamePasswordEverywhere(kPassword);
         server.SetAccount(settings.user, kPassword);
         testing::ServerRelease release;
         release.files = {{"cliente/kestrune.exe", std::string(300000, 'k')},
                          {"cliente/kestrunen.exe", std::string(300000, 'n')}};
         release.ServeFrom(server);
         testing::FtpDataScript stall;
         stall.stall_after = 100000;
         stall.file = "kestrunen.exe";
         server.SetData("RETR", stall);
         folder.Write("versao.ini", settings.Text());
         std::filesystem::permissions(
             folder.Path() / "versao.ini",
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         return std::make_unique<StartedTool>(
             std::vector<std::string>{"doctor", folder / "versao.ini"}, cwd.Path().string());
       },
       [](FtpScriptServer& server) { return server.WaitForCommand("RETR kestrunen.exe"); }},
      {"publish, during the upload",
       [](FtpScriptServer& server, TempFolder& folder, const TempFolder& cwd) {
         server.SetAccount("maker", kPassword);
         testing::FtpStoreScript hang;
         hang.file = "kestrunen.exe.versao-partial.sig";
         hang.stall_after = 100000;
         server.AddStore(hang);
         folder.Write("maker.pem", testing::kPkcs8KeyPem);
         folder.Write("release/kestrune.exe", "MZ current build\n");
         folder.Write("release/kestrunen.exe", std::string(400000, 'n'));
         return std::make_unique<StartedTool>(
             std::vector<std::string>{
                 "publish", "--signing-key", testing::kSigningKey, folder / "maker.pem",
                 folder / "release",
                 "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com"},
             cwd.Path().string());
       },
       [](FtpScriptServer& server) {
         return server.WaitForStored("exemplo.com/web/cliente/kestrunen.exe.versao-partial.sig",
                                     100000);
       }},
  };
  const testing::ProgramsVariable password("VERSAO_FTP_PASSWORD", kPassword);
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(crash.name);
    FtpScriptServer server;
    TempFolder folder;
    TempFolder cwd;
    std::unique_ptr<StartedTool> tool = crash.start(server, folder, cwd);
    ASSERT_TRUE(crash.half_way(server));
    // The tool has taken its core limit down to nothing for itself.
    EXPECT_EQ(CoreLimit(tool->Pid()), "0");
    tool->Signal(SIGSEGV);
    const int status = tool->Wait();
    // Killed by it (or, in a sanitizer's build, reported and ended by it).
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
                (WIFEXITED(status) && WEXITSTATUS(status) != 0))
        << status;
    EXPECT_FALSE(WCOREDUMP(status)) << "a core was dumped";
    const auto cores = Cores(cwd);
    EXPECT_TRUE(cores.empty()) << cores.front();
    // Were there one, it must not hold the secrets.
    for (const auto& core : cores) {
      const std::string bytes = Slurp(core);
      EXPECT_EQ(bytes.find(kPassword), std::string::npos);
      EXPECT_EQ(bytes.find("MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg"), std::string::npos);
    }
  }
  if (!machine_writes_cores) {
    GTEST_SKIP() << "this machine writes no core file even for a program that allows one; only "
                    "the tool's own limit was seen";
  }
}

}  // namespace
}  // namespace versao
