// Real FTP servers for the peer tests, each started on 127.0.0.1 over a
// folder of the test's and stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace versao::testing {

class FtpPeer {
 public:
  virtual ~FtpPeer();

  // Starts the server with `root` as the account's folder. False, with the
  // reason, when the server cannot run on this machine (not installed); the
  // test then skips it, but where CI is set (CI installs the servers) the
  // test has already failed here: ctest counts a skip as a pass.
  bool Start(const std::string& root, std::string& why_not);

  std::uint16_t Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }

  // The command lines the server has received so far, over every
  // connection, in order ("RETR kestrunen.exe"; a password as "PASS ****").
  std::vector<std::string> Commands() const;

 protected:
  // Starts the server; false, with the reason, when it cannot.
  virtual bool Launch(const std::string& root, std::string& why_not) = 0;
  // The command lines in the text of the server's command log (one a line).
  virtual std::vector<std::string> ReadCommandLog(const std::string& log) const;
  // Runs `argv` in a process group of its own that ends with the test
  // process; its stdout goes to the returned descriptor when `want_stdout`,
  // else to /dev/null.
  bool Spawn(const char* const argv[], bool want_stdout, int& stdout_fd);
  void Stop();

  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  // Where the server writes the commands it receives, beside its root.
  std::string command_log_;

 private:
  pid_t pid_ = -1;
};

// Whether the environment variable CI is set (not empty): the machine is
// meant to have every peer, so a missing one fails instead of skipping.
bool PeersRequired();

// A program run to its end, stdin empty, stderr kept.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args`, and `environment` ("NAME=value") added to this
// process's own.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment);

std::unique_ptr<FtpPeer> MakePyftpdlibPeer();
std::unique_ptr<FtpPeer> MakeVsftpdPeer();
// Accounts that may also upload, rename, delete and make folders. With
// `cut_after` above 0 the server closes the data connection of every upload
// once that many bytes have arrived.
std::unique_ptr<FtpPeer> MakeWritablePyftpdlibPeer(std::size_t cut_after = 0);
std::unique_ptr<FtpPeer> MakeWritableVsftpdPeer();
// The writable vsftpd's account, "anonymous" taking any password, on
// pyftpdlib: two servers that installations log in to alike, as mirrors.
std::unique_ptr<FtpPeer> MakeWritableAnonymousPyftpdlibPeer();
// A writable account on a server that, as Windows' own, will not rename onto
// an existing name.
std::unique_ptr<FtpPeer> MakeNoReplacePyftpdlibPeer();
// A writable account whose connection is closed once, right after the first
// rename that puts a file under a name other than a publish's aside.
std::unique_ptr<FtpPeer> MakeDropAfterRenameInPyftpdlibPeer();

}  // namespace versao::testing
