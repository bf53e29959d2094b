// A scripted FTP server for protocol tests: loopback, an ephemeral port, its
// own thread. It answers every command normally unless a rule says otherwise
// (curl's ftpserver.pl vocabulary, much reduced), and records the command
// lines it receives. It keeps files in memory: a name without "/" is a file
// of every folder (what the update's tests want), a path ("site/web/x") is
// one file of one folder; the writing commands (STOR, RNFR and RNTO, DELE,
// MKD, RMD) change them, so that a test can assert what a server holds.
// Every folder can be entered but one whose name begins with a dot, which is
// there only once made or while it holds a file; MKD of a folder that is
// there fails, as on every server, which a lock folder needs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

namespace versao::testing {

// What the server does with one command.
struct FtpRule {
  enum Action {
    kReply,          // send `reply`
    kReplyAndClose,  // send `reply`, then close the control connection
    kNoReply,        // send nothing and read the next command
    kClose,          // close the control connection without a reply
    // send `reply` (a reply cut short), then nothing: a silence
    kReplyThenSilence,
  };
  // Upper-case verb ("SIZE", "RETR"), or "GREETING" for the first reply.
  std::string verb;
  // Lines separated by "\n", each sent with CR LF; sent as is with `raw`.
  // In a "PASV" reply "{p1}" and "{p2}" stand for the data port's bytes.
  std::string reply;
  Action action = kReply;
  // 0: every time; n: only the n-th time the verb arrives.
  int occurrence = 0;
  bool raw = false;
  // When set, the rule is for this argument only ("SIZE kestrune.exe");
  // `occurrence` still counts every arrival of the verb.
  std::string argument = std::string();
  // When set, after `reply` (sent as is, or nothing when empty) these bytes
  // are sent again and again, `drip_ms` apart, until the client closes the
  // connection: a reply that keeps coming and never ends ("\r\n" forever).
  // For "RETR" and "NLST" the data connection is closed first.
  std::string drip = std::string();
  int drip_ms = 0;
  // The reply in pieces of this many bytes with `trickle_ms` between them
  // (0: at once): a reply that drips.
  std::size_t trickle_bytes = 0;
  int trickle_ms = 0;
};

// How "RETR" and "NLST" send their data, when no rule replaces their reply.
struct FtpDataScript {
  std::string preliminary = "150 Opening data connection.";
  // Empty: no closing reply at all, a silence (see OnSilence).
  std::string closing = "226 Transfer complete.";
  // After this many bytes: reset the data connection (RST).
  std::size_t reset_after = static_cast<std::size_t>(-1);
  // After this many bytes: send nothing more until the client closes the
  // data connection, then send `closing`. A silence (see OnSilence).
  std::size_t stall_after = static_cast<std::size_t>(-1);
  // After the file's bytes, more bytes until the client closes: without end
  // for a client that keeps its limits. A client that does not is cut off
  // after kEndlessBytes, so that its test fails instead of filling the disk.
  bool endless = false;
  static constexpr std::size_t kEndlessBytes = 16 << 20;
  // Pieces of this many bytes with `trickle_ms` between them (0: at once);
  // a client that closes the data connection during a pause ends it.
  std::size_t trickle_bytes = 0;
  int trickle_ms = 0;
  // When set, the script is for "RETR" of this name only.
  std::string file = std::string();
};

// How "STOR" takes a file, when no rule replaces its reply. The file holds
// what has arrived so far while the upload runs.
struct FtpStoreScript {
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  std::string preliminary = "150 Ok to send data.";
  // Empty: every byte is taken, then no reply at all until the client
  // closes the control connection (a silence, see OnSilence).
  std::string closing = "226 Transfer complete.";
  // After this many bytes: keep them, close the data connection and answer
  // `cut_reply` (a transfer cut off, a full disk).
  std::size_t cut_after = kNever;
  std::string cut_reply = "426 Connection closed; transfer aborted.";
  // Keep at most this many bytes; take and drop the rest, answer `closing`
  // as for a whole file (a server that truncates in silence).
  std::size_t keep_at_most = kNever;
  // After this many bytes: read nothing more until the client closes the
  // control connection (an upload that hangs).
  std::size_t stall_after = kNever;
  // At 0 or more, "SIZE" of the stored file answers this number, wherever
  // the file is renamed to, instead of the truth.
  std::int64_t reported_size = -1;
  // When set, the script is for "STOR" of this name only.
  std::string file = std::string();
};

class FtpScriptServer {
 public:
  FtpScriptServer();
  ~FtpScriptServer();
  FtpScriptServer(const FtpScriptServer&) = delete;
  FtpScriptServer& operator=(const FtpScriptServer&) = delete;

  std::uint16_t Port() const { return port_; }

  // A file for RETR and SIZE: a name without "/" stands in every folder; a
  // path ("site/web/cliente/x", from the login folder "/") in its folder.
  void AddFile(const std::string& name, std::string contents);
  // What the server holds at a path or flat name as AddFile takes it.
  std::optional<std::string> File(const std::string& name);
  // Every file held, paths without their leading "/", sorted.
  std::vector<std::string> FileNames();
  // Waits until a STOR has put at least `bytes` bytes into the file at
  // `name` (10 s at most, a safety net); false when it has not.
  bool WaitForStored(const std::string& name, std::size_t bytes);
  // With false, RNTO onto an existing name answers 550, as Windows' own
  // servers do.
  void SetRenameReplaces(bool replaces);
  void AddStore(FtpStoreScript script);
  // What NLST sends; by default every file's name followed by CR LF.
  void SetListing(std::string bytes);
  // The lines of the FEAT reply between its first and last line ("SIZE" by
  // default).
  void SetFeatures(std::vector<std::string> features);
  // The PASV reply names this address ("192,168,0,10"); the data listener
  // stays on 127.0.0.1.
  void SetPasvAddress(std::string address);
  // With an account set, USER and PASS are checked ("530" otherwise).
  void SetAccount(std::string user, std::string password);
  void SetData(const std::string& verb, FtpDataScript script);
  void AddRule(FtpRule rule);

  // Called on the server's thread each time the script chooses silence: a
  // rule without reply, a data connection that stalls, a transfer without
  // its closing reply. It must not block. A test ends the client's wait
  // through it (support/silence_as_timeout.h), so that a silence costs no
  // real time and no healthy exchange is ever taken for one.
  void OnSilence(std::function<void()> hook);
  // How many times the script has chosen silence so far.
  int Silences();

  // The command lines received (without CR LF) over every connection so far.
  // Waits until the current control connection has ended (closed by the
  // client, or by the server's script), so that every command is there; call
  // it after the client disconnected or was destroyed.
  std::vector<std::string> Commands();
  // The same without waiting: only what the server has read by now.
  std::vector<std::string> CommandsSoFar();
  // Waits until the command line `line` has arrived (10 s at most, a safety
  // net); false when it has not.
  bool WaitForCommand(const std::string& line);
  int Connections();

  struct State;

 private:
  std::shared_ptr<State> state_;
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace versao::testing
