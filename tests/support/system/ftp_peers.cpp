/*
 * Starts real FTP servers for tests as child processes, and runs other programs to their end.
 * FtpPeer::Start names the command log and calls the subclass's Launch, which sets the account,
 * starts the server through Spawn and returns once the server has reported its port or answers on
 * it; Commands then reads back from the log what clients sent. The subclass destructors call Stop,
 * and ~FtpPeer deletes the log after that. RunProgram stands apart from the peers: it waits for
 * one program and collects its exit code and output.
 */
#include "support/system/ftp_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace versao::testing {

namespace {

// A port that was free a moment ago, for servers that cannot pick their own.
std::uint16_t FreePort() {
  // The port is left at zero in `address`, so bind lets the kernel choose one and getsockname
  // reads it back, in network byte order.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A knock is a real connection, closed at once. On the loopback a port with no listener refuses
  // it straight away, so the caller's polling does not hang here.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Reads byte by byte up to the newline, which is dropped. It blocks until the server writes or its
// end of the pipe closes; a server that ended without a word gives an empty result.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

class PyftpdlibPeer : public FtpPeer {
 public:
  // pyftpdlib's permission letters, the byte count at which uploads are
  // cut off (0: never), and how it renames (pyftpdlib_server.py's handlers).
  explicit PyftpdlibPeer(std::string perm = "elr", std::size_t cut_after = 0,
                         std::string rename = "replace", std::string user = "kestrunefx")
      : perm_(std::move(perm)),
        cut_after_(std::to_string(cut_after)),
        rename_(std::move(rename)),
        account_(std::move(user)) {}
  ~PyftpdlibPeer() override { Stop(); }

  bool Launch(const std::string& root, std::string& why_not) override {
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0) {
      why_not = "no /usr/bin/python3";
      return false;
    }
    user_ = account_;
    password_ = "Abcde12!";
    // The script is read from the source tree, which must still be in place when the tests run.
    const std::string script =
        std::string(VERSAO_SOURCE_DIR) + "/tests/support/system/pyftpdlib_server.py";
    const char* const argv[] = {
        python,        script.c_str(),     root.c_str(),    user_.c_str(), password_.c_str(),
        perm_.c_str(), cut_after_.c_str(), rename_.c_str(), "0",           command_log_.c_str(),
        nullptr};
    int out = -1;
    if (!Spawn(argv, true, out)) {
      why_not = "cannot start pyftpdlib";
      return false;
    }
    const std::string line = ReadLine(out);
    ::close(out);
    // The first line decides: none means that the script ended early, one that begins with "skip"
    // is the reason handed to the test, and otherwise it must be the port number, such as 2121.
    if (line.empty() || line.rfind("skip", 0) == 0) {
      why_not = line.empty() ? "pyftpdlib did not start" : line;
      return false;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line));
    return true;
  }

 private:
  std::string perm_;
  std::string cut_after_;
  std::string rename_;
  std::string account_;
};

// vsftpd runs as the user who starts it, without its sandbox (which wants
// root and a system set-up), anonymous with a chosen folder.
// With `writable`, the anonymous account may also upload, rename, delete and
// make folders: local accounts need PAM and the system's users, which a test
// does not touch.
// vsftpd writes each command as
//   DATE [pid N] [USER] FTP command: Client "127.0.0.1", "RETR kestrunen.exe"
// and PASS with its argument hidden already.
std::vector<std::string> VsftpdCommandLines(const std::string& log) {
  std::vector<std::string> commands;
  std::istringstream lines(log);
  const std::string mark = "FTP command: Client \"";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const std::size_t open = line.find("\", \"", at + mark.size());
    if (open == std::string::npos || line.empty() || line.back() != '"') continue;
    commands.push_back(line.substr(open + 4, line.size() - open - 5));
  }
  return commands;
}

class VsftpdPeer : public FtpPeer {
 public:
  explicit VsftpdPeer(bool writable = false) : writable_(writable) {}
  ~VsftpdPeer() override { Stop(); }

  std::vector<std::string> ReadCommandLog(const std::string& log) const override {
    return VsftpdCommandLines(log);
  }

  bool Launch(const std::string& root, std::string& why_not) override {
    const char* vsftpd = "/usr/sbin/vsftpd";
    if (::access(vsftpd, X_OK) != 0) {
      why_not = "vsftpd is not installed";
      return false;
    }
    user_ = "anonymous";
    port_ = FreePort();
    config_ = root + ".vsftpd.conf";
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before vsftpd starts. background=NO keeps the server in the process that Spawn
    // started, whose id Stop needs.
    std::ofstream(config_) << "listen=YES\n"
                              "listen_ipv6=NO\n"
                              "listen_address=127.0.0.1\n"
                              "listen_port="
                           << port_
                           << "\n"
                              "background=NO\n"
                              "run_as_launching_user=YES\n"
                              "seccomp_sandbox=NO\n"
                              "anonymous_enable=YES\n"
                              "no_anon_password=YES\n"
                              "anon_root="
                           << root
                           << "\n"
                              "local_enable=NO\n"
                           << (writable_ ? "write_enable=YES\n"
                                           "anon_upload_enable=YES\n"
                                           "anon_mkdir_write_enable=YES\n"
                                           "anon_other_write_enable=YES\n"
                                           "anon_umask=022\n"
                                         : "write_enable=NO\n")
                           << "pasv_enable=YES\n"
                              "utf8_filesystem=YES\n"
                              // The protocol log, in vsftpd's own format, is
                              // where Commands() reads what clients sent.
                              "xferlog_enable=YES\n"
                              "xferlog_std_format=NO\n"
                              "log_ftp_protocol=YES\n"
                              "vsftpd_log_file="
                           << command_log_ << "\n";
    const char* const argv[] = {vsftpd, config_.c_str(), nullptr};
    int unused = -1;
    if (!Spawn(argv, false, unused)) {
      why_not = "cannot start vsftpd";
      return false;
    }
    // vsftpd says nothing when it listens: the fixture knocks until it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // When the knocks are refused for 10 seconds the launch fails, but the process may still run;
    // pid_ is set by then, so the destructor stops it.
    while (!Accepts(port_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        why_not = "vsftpd did not listen";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  bool writable_;
  std::string config_;
};

}  // namespace

FtpPeer::~FtpPeer() {
  if (!command_log_.empty()) ::unlink(command_log_.c_str());
}

std::vector<std::string> FtpPeer::Commands() const {
  // The log is read afresh on each call, and one that does not exist yet gives an empty list.
  std::ifstream in(command_log_, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadCommandLog(log);
}

std::vector<std::string> FtpPeer::ReadCommandLog(const std::string& log) const {
  std::vector<std::string> commands;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) commands.push_back(line);
  return commands;
}

bool PeersRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

bool FtpPeer::Start(const std::string& root, std::string& why_not) {
  // Set before Launch, which passes the path to the server. A log left by an earlier run is
  // deleted, so that its lines do not turn up in Commands().
  command_log_ = root + ".commands.log";
  ::unlink(command_log_.c_str());
  if (Launch(root, why_not)) return true;
  if (PeersRequired()) ADD_FAILURE() << why_not << " (CI is set: every FTP peer must run here)";
  return false;
}

// argv must end with nullptr and begin with a full path, as execve does not search PATH. True
// means that the fork worked: an exec that fails ends the child with 127, which the callers notice
// by an empty line or a port that nobody answers on.
bool FtpPeer::Spawn(const char* const argv[], bool want_stdout, int& stdout_fd) {
  int pipe_fds[2] = {-1, -1};
  // Both ends close on exec, but the copy that dup2 makes as the child's standard output does not
  // carry that flag and stays open.
  if (want_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The server goes
    // with the test process, also when that is killed before its fixtures
    // could stop it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers a parent that dies after the prctl call. One that died between fork
    // and prctl has left the child with another parent already, which the id taken before the fork
    // shows.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    ::dup2(want_stdout ? pipe_fds[1] : null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::dup2(null_fd, STDIN_FILENO);
    ::execve(argv[0], const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  ::close(null_fd);
  // The parent gives up the write end: while it held it, ReadLine would see no end of file after
  // the server's death.
  if (want_stdout) {
    ::close(pipe_fds[1]);
    stdout_fd = pipe_fds[0];
  }
  if (pid < 0) {
    if (want_stdout) ::close(stdout_fd);
    return false;
  }
  pid_ = pid;
  return true;
}

// The server and the children it forked for each connection.
void FtpPeer::Stop() {
  // After a first Stop pid_ is -1, and kill(-pid_) would then go to process 1. With a running
  // server the negative id reaches the whole process group, which the child founded with setpgid.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status;
  // Reaps the server so that no zombie stays; a wait broken off by a signal is taken up again.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
  // Output goes to files, not pipes: nothing can block on a full pipe.
  char out_path[] = "/tmp/versao-peer-out-XXXXXX";
  // mkstemp writes the chosen name over the X's, so these are arrays and not pointers to literals.
  // It also creates the files, which is why the opens below do without O_CREAT.
  char err_path[] = "/tmp/versao-peer-err-XXXXXX";
  ::close(::mkstemp(out_path));
  ::close(::mkstemp(err_path));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path, O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path, O_WRONLY | O_TRUNC, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  ProgramRun run;
  // posix_spawn does not search PATH, so `program` must be a path. When it fails, exit_code keeps
  // the value that ProgramRun starts with.
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, 9,
    // gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto slurp = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return text;
  };
  // Reached after a failed spawn too, so the two temporary files are deleted either way.
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  return run;
}

std::unique_ptr<FtpPeer> MakePyftpdlibPeer() {
  // The default letters "elr" allow changing folder, listing and downloading.
  return std::make_unique<PyftpdlibPeer>();
}
std::unique_ptr<FtpPeer> MakeVsftpdPeer() {
  return std::make_unique<VsftpdPeer>();
}
std::unique_ptr<FtpPeer> MakeWritablePyftpdlibPeer(std::size_t cut_after) {
  // The further letters add append, delete, rename, make folder and store. With a `cut_after` of 0
  // uploads run to their end.
  return std::make_unique<PyftpdlibPeer>("elradfmw", cut_after);
}
std::unique_ptr<FtpPeer> MakeNoReplacePyftpdlibPeer() {
  return std::make_unique<PyftpdlibPeer>("elradfmw", 0, "no-replace");
}
std::unique_ptr<FtpPeer> MakeDropAfterRenameInPyftpdlibPeer() {
  return std::make_unique<PyftpdlibPeer>("elradfmw", 0, "drop-after-rename-in");
}
std::unique_ptr<FtpPeer> MakeWritableAnonymousPyftpdlibPeer() {
  return std::make_unique<PyftpdlibPeer>("elradfmw", 0, "replace", "anonymous");
}
std::unique_ptr<FtpPeer> MakeWritableVsftpdPeer() {
  return std::make_unique<VsftpdPeer>(true);
}

}  // namespace versao::testing
