/*
 * Plays an FTP server inside a test process, on one background thread that the constructor starts
 * and the destructor joins. An accept loop gives every control connection its own coroutine, which
 * reads a line, records it, and answers from the first matching rule or, failing that, from
 * built-in behaviour over an in-memory file map. PASV opens a listener that the next transfer
 * command uses up. Configuration, files and records sit in one mutex-guarded state shared with the
 * test thread; coroutines copy what they need and release the mutex before they suspend. A
 * condition variable wakes tests waiting for a command, for uploaded bytes or for the end of the
 * conversations.
 */
#include "support/ftp_script_server.h"

#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <set>

// GCC 12 (MinGW) takes Asio's coroutine frames, allocated by asio::aligned_new
// and freed by the frame's own sized delete, for a mismatched pair once one
// frame is inlined into another.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace versao::testing {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Held by shared_ptr from the server object, the accept loop and the sessions. Fields are read and
// written under `mutex`; `changed` is notified after a command is recorded, an upload grows or a
// conversation ends.
struct FtpScriptServer::State {
  std::mutex mutex;
  std::condition_variable changed;
  // Flat names (no "/") stand in every folder; paths begin with "/".
  std::map<std::string, std::string> files;
  // Keyed like `files`; an entry overrides the real length in SIZE replies. It goes away with DELE
  // or a new STOR and follows the file through a rename.
  std::map<std::string, std::int64_t> reported_sizes;
  std::vector<FtpStoreScript> stores;
  bool rename_replaces = true;
  // Absent, NLST is built from `files`; present but empty, NLST sends an empty listing.
  std::optional<std::string> listing;
  // Absent, FEAT answers 500; an empty list still yields the 211 opening and closing lines.
  std::optional<std::vector<std::string>> features = std::vector<std::string>{"SIZE"};
  std::string pasv_address = "127,0,0,1";
  // Absent, any user and password log in.
  std::optional<std::pair<std::string, std::string>> account;
  std::map<std::string, FtpDataScript> data;
  // Searched in the order added, and the first match wins, so a narrow rule must be added before a
  // general one for the same verb.
  std::vector<FtpRule> rules;
  // Folders made with MKD (paths beginning with "/").
  std::set<std::string> folders;
  // Counted over all connections together, so a rule's `occurrence` does not start again when a
  // client reconnects.
  std::map<std::string, int> seen;  // how often each verb arrived
  std::function<void()> on_silence;
  int silences = 0;
  std::vector<std::string> commands;
  // Raised on accept and lowered once per session; Commands() waits for zero.
  int open_sessions = 0;
  int connections = 0;
};

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Ends every line with CR LF, the last one too: "a\nb" becomes "a\r\nb\r\n", and an empty text
// becomes a bare "\r\n".
std::string Lines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    // On the last line `end` is npos, so the count wraps to a huge value that substr clamps to the
    // rest of the text.
    out += text.substr(start, end - start);
    out += "\r\n";
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// `from` must not be empty: an empty needle is found at every position and the loop would not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps past the inserted text, so a replacement that itself contains `from` is not replaced
    // again.
    at += to.size();
  }
}

// True when the peer has closed or reset the connection; it never sends
// anything on a data connection, so whatever a read finds ends it.
bool PeerClosed(tcp::socket& socket) {
  asio::error_code error;
  socket.non_blocking(true, error);
  char byte;
  socket.read_some(asio::buffer(&byte, 1), error);
  // A separate code, so that restoring blocking mode does not overwrite the result of the read,
  // which decides the answer.
  asio::error_code ignored;
  socket.non_blocking(false, ignored);
  return error != asio::error::would_block;
}

// Splits a path and settles "." and ".." on the way: "/a/./b/../c" gives "a", "c". Doubled slashes
// vanish, and ".." at the root stays at the root.
std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  // The added slash closes the last part, which would otherwise be left in `part` and lost.
  for (char c : path + "/") {
    if (c != '/') {
      part += c;
      continue;
    }
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  return parts;
}

// The absolute path ("/a/b") of `argument` taken in the folder `cwd`.
std::string Resolve(const std::string& cwd, const std::string& argument) {
  // An argument that begins with "/" ignores `cwd`. In "/a", "x" gives "/a/x", ".." gives "/", and
  // an empty argument gives "/a" itself.
  std::vector<std::string> parts =
      PathParts((argument.empty() || argument[0] != '/' ? cwd + "/" : std::string()) + argument);
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

// A name ending in "/" gives an empty result, which FindLocked checks for.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The key of a name as tests give it: a path gets its leading "/".
std::string KeyOf(const std::string& name) {
  // "x" stays the flat name "x", while "a/x" and "/a/x" both become "/a/x".
  return name.find('/') == std::string::npos ? name : Resolve("/", name);
}

// One control connection with its login, current folder, pending rename and passive listener.
// These members are touched only on the server's thread and need no lock; whatever is reached
// through `state_` does.
class Session {
 public:
  Session(std::shared_ptr<FtpScriptServer::State> state, tcp::socket control)
      : state_(std::move(state)), control_(std::move(control)) {}

  awaitable<void> Run() {
    co_await Converse();
    // The server's side closes, and what the client still sends is read and
    // dropped: the client then sees an orderly close, never a reset.
    asio::error_code error;
    control_.shutdown(tcp::socket::shutdown_send, error);
    // Comes before the draining loop, so that Commands() need not wait for the client to close its
    // side as well.
    EndConversation();
    char sink[1024];
    while (!error) {
      co_await control_.async_read_some(asio::buffer(sink),
                                        asio::redirect_error(use_awaitable, error));
    }
  }

  // The conversation is over (counted once): Commands() has all of it.
  void EndConversation() {
    // Run() calls this on the normal way out and RunSession() calls it again after either outcome;
    // without the flag the session would be subtracted twice.
    if (ended_) return;
    ended_ = true;
    {
      std::lock_guard lock(state_->mutex);
      --state_->open_sessions;
    }
    state_->changed.notify_all();
  }

 private:
  // Returns when the server is to close the connection.
  awaitable<void> Converse() {
    const std::optional<FtpRule> greeting = RuleFor("GREETING", "");
    if (greeting) {
      if (!co_await Act(*greeting)) co_return;
    } else {
      co_await Send("220 Scripted FTP server ready.");
    }
    for (;;) {
      // The returned length runs through the first "\n", but `input_` may already hold part of the
      // next command, so just that much is erased below. A closed connection throws here and ends
      // the session in RunSession().
      const std::size_t length = co_await asio::async_read_until(
          control_, asio::dynamic_buffer(input_), "\n", use_awaitable);
      std::string line = input_.substr(0, length);
      input_.erase(0, length);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // Without a blank, npos makes the whole line the verb. Only the first blank splits, so "STOR
      // a b" has the argument "a b".
      const std::size_t blank = line.find(' ');
      const std::string verb = Upper(line.substr(0, blank));
      const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
      {
        std::lock_guard lock(state_->mutex);
        // The line is recorded as received, before any reply. The count is raised before RuleFor()
        // looks at it, so `occurrence` 1 matches the first arrival.
        state_->commands.push_back(line);
        ++state_->seen[verb];
      }
      state_->changed.notify_all();
      if (const std::optional<FtpRule> rule = RuleFor(verb, argument)) {
        // A rule replaces the reply, not the listener: the port must exist before Act() fills in
        // "{p1}" and "{p2}".
        if (verb == "PASV") co_await OpenPassive();
        // The client has already connected for the data, so that connection is accepted and closed
        // before the scripted reply goes out.
        if (verb == "RETR" || verb == "NLST" || verb == "STOR") co_await DropDataConnection();
        if (!co_await Act(*rule)) co_return;
        continue;
      }
      if (!co_await Answer(verb, argument)) co_return;
    }
  }

  // A folder is there once made, or while a file is in it.
  bool HoldsFilesLocked(const std::string& path) {
    // The trailing slash keeps "/ab/x" from counting as content of "/a". Keys are sorted, so if
    // any key starts with "/a/", the first one not less than "/a/" does.
    const std::string inside = path + "/";
    const auto next = state_->files.lower_bound(inside);
    return next != state_->files.end() && next->first.compare(0, inside.size(), inside) == 0;
  }
  bool TakenLocked(const std::string& path) {
    return state_->folders.count(path) != 0 || HoldsFilesLocked(path);
  }

  // Returns a copy, because the test may add rules, and so move the vector's elements, while the
  // session is suspended in Act().
  std::optional<FtpRule> RuleFor(const std::string& verb, const std::string& argument = "") {
    std::lock_guard lock(state_->mutex);
    const int seen = state_->seen[verb];
    for (const FtpRule& rule : state_->rules) {
      if (rule.verb == verb && (rule.occurrence == 0 || rule.occurrence == seen) &&
          (rule.argument.empty() || rule.argument == argument)) {
        return rule;
      }
    }
    return std::nullopt;
  }

  // Counted, and told to the test, before the client can notice it.
  void ChooseSilence() {
    // The hook is copied and called outside the lock, so it may call back into the server, for
    // example Silences(), without deadlocking on the mutex.
    std::function<void()> hook;
    {
      std::lock_guard lock(state_->mutex);
      ++state_->silences;
      hook = state_->on_silence;
    }
    if (hook) hook();
  }

  // False when the connection is to be closed.
  awaitable<bool> Act(const FtpRule& rule) {
    if (rule.action == FtpRule::kNoReply) {
      ChooseSilence();
      co_return true;
    }
    if (rule.action == FtpRule::kClose) co_return false;
    std::string text = rule.reply;
    // The high and low byte of the port, as PASV writes them: 50000 gives 195 and 80, since 195 *
    // 256 + 80 = 50000.
    ReplaceAll(text, "{p1}", std::to_string(data_port_ / 256));
    ReplaceAll(text, "{p2}", std::to_string(data_port_ % 256));
    // Temporaries inside a co_await expression are unsafe with GCC 12: every
    // buffer is a named local.
    const std::string bytes = rule.raw ? text : Lines(text);
    // An empty reply still goes out as a bare CR LF unless it is raw; with a drip set it is
    // skipped, so that the dripped bytes come first.
    if (!(rule.reply.empty() && !rule.drip.empty())) {
      if (rule.trickle_bytes == 0) {
        co_await asio::async_write(control_, asio::buffer(bytes), use_awaitable);
      } else {
        // A client that gives up closes the connection; the next piece then
        // fails and ends the session.
        asio::steady_timer timer(control_.get_executor());
        // Pauses fall between pieces, not before the first or after the last: 10 bytes in pieces
        // of 4 go out as 4, 4 and 2 with two pauses.
        for (std::size_t sent = 0; sent < bytes.size(); sent += rule.trickle_bytes) {
          if (sent > 0) {
            timer.expires_after(std::chrono::milliseconds(rule.trickle_ms));
            co_await timer.async_wait(use_awaitable);
          }
          const std::size_t size = std::min(rule.trickle_bytes, bytes.size() - sent);
          co_await asio::async_write(control_, asio::buffer(bytes.data() + sent, size),
                                     use_awaitable);
        }
      }
    }
    if (!rule.drip.empty()) {
      // Returns once writing to the client has failed, so nothing is left to do but close.
      co_await Drip(rule.drip, rule.drip_ms);
      co_return false;
    }
    // Reported after the write has completed, so the cut-short reply is already sent when the
    // test's hook runs.
    if (rule.action == FtpRule::kReplyThenSilence) ChooseSilence();
    co_return rule.action != FtpRule::kReplyAndClose;
  }

  // Until the client closes or resets the control connection.
  awaitable<void> Drip(const std::string& piece, int pause_ms) {
    // `piece` refers into the rule that Converse() holds in a local across this wait. Errors are
    // redirected rather than thrown, so the session ends through the normal path.
    asio::steady_timer timer(control_.get_executor());
    asio::error_code error;
    while (!error) {
      co_await asio::async_write(control_, asio::buffer(piece),
                                 asio::redirect_error(use_awaitable, error));
      if (error) break;
      timer.expires_after(std::chrono::milliseconds(pause_ms));
      co_await timer.async_wait(asio::redirect_error(use_awaitable, error));
    }
  }

  // Takes the text by value, so the coroutine's frame owns it; asio::buffer merely points at
  // `bytes`, which must live until the write completes.
  awaitable<void> Send(std::string text) {
    const std::string bytes = Lines(text);
    co_await asio::async_write(control_, asio::buffer(bytes), use_awaitable);
  }

  // Built-in replies for commands without a matching rule. Each branch closes its lock scope
  // before it sends: holding the mutex across a suspension would block the test thread, and any
  // other session that then tried to lock it.
  awaitable<bool> Answer(const std::string& verb, const std::string& argument) {
    if (verb == "USER") {
      user_ = argument;
      // The name is not judged here; a wrong user is refused at PASS, together with the password.
      co_await Send("331 Password required.");
    } else if (verb == "PASS") {
      std::optional<std::pair<std::string, std::string>> account;
      {
        std::lock_guard lock(state_->mutex);
        account = state_->account;
      }
      const bool good = !account || (account->first == user_ && account->second == argument);
      co_await Send(good ? "230 Logged in." : "530 Login incorrect.");
    } else if (verb == "FEAT") {
      std::optional<std::vector<std::string>> features;
      {
        std::lock_guard lock(state_->mutex);
        features = state_->features;
      }
      if (!features) {
        co_await Send("500 Unknown command.");
      } else {
        std::string text = "211-Features:";
        // The leading space sets a feature line apart from the closing "211 End".
        for (const std::string& feature : *features) text += "\n " + feature;
        text += "\n211 End";
        co_await Send(text);
      }
    } else if (verb == "TYPE") {
      const std::string reply = "200 Type set to " + argument + ".";
      co_await Send(reply);
    } else if (verb == "CWD") {
      const std::string path = Resolve(cwd_, argument);
      bool there = true;
      {
        std::lock_guard lock(state_->mutex);
        std::string prefix;
        for (const std::string& part : PathParts(path)) {
          prefix += "/" + part;
          // Each step of the path is tested, so "/a/.lock/b" is refused while "/a/.lock" is
          // missing. Parts without a leading dot pass unchecked. PathParts() yields no empty part,
          // so front() is valid.
          if (part.front() == '.' && !TakenLocked(prefix)) there = false;
        }
      }
      if (!there) {
        co_await Send("550 No such folder.");
      } else {
        // Changed on success only; a refused CWD leaves the session where it was.
        cwd_ = path;
        co_await Send("250 Directory changed.");
      }
    } else if (verb == "PWD") {
      const std::string reply = "257 \"" + cwd_ + "\" is the current directory.";
      co_await Send(reply);
    } else if (verb == "MKD") {
      const std::string path = Resolve(cwd_, argument);
      bool made = false;
      {
        std::lock_guard lock(state_->mutex);
        // The test and the insertion share one lock, so of two clients making the same folder
        // exactly one gets 257. Parent folders are neither required nor created.
        if (!TakenLocked(path)) made = state_->folders.insert(path).second;
      }
      // Named, not a temporary of the co_await: GCC frees such a temporary
      // twice across the suspension.
      const std::string reply = made ? "257 \"" + path + "\" created." : "550 Folder exists.";
      co_await Send(reply);
    } else if (verb == "RMD") {
      const std::string path = Resolve(cwd_, argument);
      std::string reply;
      {
        std::lock_guard lock(state_->mutex);
        // A folder only implied by the files it held is there as well.
        if (HoldsFilesLocked(path)) {
          reply = "550 Folder not empty.";
        } else {
          state_->folders.erase(path);
          reply = "250 Folder removed.";
        }
      }
      co_await Send(reply);
    } else if (verb == "STOR") {
      co_return co_await Store(argument);
    } else if (verb == "DELE") {
      bool deleted = false;
      {
        std::lock_guard lock(state_->mutex);
        // The key may be a flat name, in which case deleting it from one folder removes it from
        // all of them.
        if (const std::optional<std::string> key = FindLocked(argument)) {
          state_->files.erase(*key);
          state_->reported_sizes.erase(*key);
          deleted = true;
        }
      }
      co_await Send(deleted ? "250 File deleted." : "550 No such file.");
    } else if (verb == "RNFR") {
      {
        std::lock_guard lock(state_->mutex);
        // Keeps the key, not the contents. An RNFR that finds nothing also clears an earlier
        // pending one.
        rename_from_ = FindLocked(argument);
      }
      co_await Send(rename_from_ ? "350 Ready for RNTO." : "550 No such file.");
    } else if (verb == "RNTO") {
      const std::string reply = Rename(argument);
      co_await Send(reply);
    } else if (verb == "PRET") {
      co_await Send("200 Ready.");
    } else if (verb == "SIZE") {
      std::string reply = "550 No such file.";
      {
        std::lock_guard lock(state_->mutex);
        if (const std::optional<std::string> key = FindLocked(argument)) {
          const auto lie = state_->reported_sizes.find(*key);
          reply = "213 " + (lie != state_->reported_sizes.end()
                                ? std::to_string(lie->second)
                                : std::to_string(state_->files.at(*key).size()));
        }
      }
      co_await Send(reply);
    } else if (verb == "PASV") {
      co_await OpenPassive();
      std::string address;
      {
        std::lock_guard lock(state_->mutex);
        address = state_->pasv_address;
      }
      const std::string reply = "227 Entering Passive Mode (" + address + "," +
                                std::to_string(data_port_ / 256) + "," +
                                std::to_string(data_port_ % 256) + ").";
      co_await Send(reply);
    } else if (verb == "RETR" || verb == "NLST") {
      // Absent means no such file and leads to 550; an empty file has a value and still runs a
      // full transfer of zero bytes.
      std::optional<std::string> bytes;
      FtpDataScript script;
      {
        std::lock_guard lock(state_->mutex);
        if (verb == "NLST") {
          if (state_->listing) {
            bytes = state_->listing;
          } else {
            bytes.emplace();
            const std::string folder = Resolve(cwd_, argument);
            // Keeps the root from becoming "//", which no key starts with.
            const std::string prefix = folder == "/" ? "/" : folder + "/";
            for (const auto& [name, contents] : state_->files) {
              // Direct children only: for "/site", "/site/x" is listed as "x" and "/site/web/y" is
              // left out. A flat name has no leading slash, so it fails this test and is added
              // once, by the next check.
              const bool here =
                  name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos;
              if (here) *bytes += name.substr(prefix.size()) + "\r\n";
              if (name.find('/') == std::string::npos) *bytes += name + "\r\n";
            }
          }
        } else if (const std::optional<std::string> key = FindLocked(argument)) {
          bytes = state_->files.at(*key);
        }
        // A script's `file` is compared with the argument exactly as the client sent it, not with
        // the resolved path. On a mismatch the default script applies.
        const auto scripted = state_->data.find(verb);
        if (scripted != state_->data.end() &&
            (scripted->second.file.empty() || scripted->second.file == argument)) {
          script = scripted->second;
        }
      }
      if (!bytes) {
        // Uses up the listener and the client's waiting data connection, so neither is left over
        // for the next transfer.
        co_await DropDataConnection();
        co_await Send("550 No such file.");
      } else {
        // Works on a copy of the contents, so an upload or a delete on another connection cannot
        // change them midway.
        co_await SendData(*bytes, script);
      }
    } else if (verb == "QUIT") {
      co_await Send("221 Goodbye.");
      co_return false;
    } else {
      co_await Send("500 Unknown command.");
    }
    co_return true;
  }

  // The key of the file `argument` names from the current folder: its path,
  // else a flat name of every folder. The mutex is held.
  std::optional<std::string> FindLocked(const std::string& argument) {
    // In "/web", "a.txt" is tried as "/web/a.txt" and then as the flat "a.txt". A path falls back
    // by its last part too, so "x/a.txt" can also find the flat "a.txt".
    const std::string path = Resolve(cwd_, argument);
    if (state_->files.count(path)) return path;
    const std::string base = BaseName(argument);
    if (!base.empty() && state_->files.count(base)) return base;
    return std::nullopt;
  }

  std::string Rename(const std::string& argument) {
    std::lock_guard lock(state_->mutex);
    const std::optional<std::string> from = rename_from_;
    // An RNFR serves one RNTO, whether that succeeds or not.
    rename_from_.reset();
    // The source is looked up again because another connection may have deleted it since RNFR.
    if (!from || !state_->files.count(*from)) return "503 RNFR first.";
    const std::optional<std::string> existing = FindLocked(argument);
    // Must come before the erase below, which would otherwise destroy the source itself.
    if (existing && *existing == *from) return "250 Renamed.";
    if (existing && !state_->rename_replaces) {
      return "550 Cannot create a file when that file already exists.";
    }
    if (existing) {
      state_->files.erase(*existing);
      state_->reported_sizes.erase(*existing);
    }
    const std::string to = Resolve(cwd_, argument);
    // Past the checks above `to` differs from `from`, so moving and then erasing loses nothing.
    // Map references stay valid when an element is inserted.
    state_->files[to] = std::move(state_->files.at(*from));
    state_->files.erase(*from);
    const auto lie = state_->reported_sizes.find(*from);
    if (lie != state_->reported_sizes.end()) {
      state_->reported_sizes[to] = lie->second;
      state_->reported_sizes.erase(lie);
    }
    return "250 Renamed.";
  }

  // A script naming the file wins over one without a name, whatever the order they were added in;
  // among equals the first added wins.
  FtpStoreScript StoreScriptFor(const std::string& argument) {
    std::lock_guard lock(state_->mutex);
    for (const FtpStoreScript& script : state_->stores) {
      if (script.file == argument) return script;
    }
    for (const FtpStoreScript& script : state_->stores) {
      if (script.file.empty()) return script;
    }
    return FtpStoreScript();
  }

  // False when the connection is to be closed.
  awaitable<bool> Store(const std::string& argument) {
    std::optional<tcp::socket> data = co_await AcceptData();
    if (!data) {
      co_await Send("425 Use PASV first.");
      co_return true;
    }
    const FtpStoreScript script = StoreScriptFor(argument);
    const std::string key = Resolve(cwd_, argument);
    {
      std::lock_guard lock(state_->mutex);
      // Emptied before the preliminary reply, so old contents and an old false size are gone by
      // the time the client may send.
      state_->files[key].clear();
      state_->reported_sizes.erase(key);
    }
    co_await Send(script.preliminary);
    // With neither limit set this is the largest size_t, and the loop runs until the client ends
    // the data.
    const std::size_t stop_at = std::min(script.cut_after, script.stall_after);
    std::size_t received = 0;
    char buffer[65536];
    asio::error_code error;
    while (received < stop_at) {
      // Never asks beyond the limit: with a limit of 100000, after a full 65536 bytes the next
      // read asks for at most 34464.
      const std::size_t want = std::min(sizeof buffer, stop_at - received);
      const std::size_t got = co_await data->async_read_some(
          asio::buffer(buffer, want), asio::redirect_error(use_awaitable, error));
      if (error) break;
      // With `keep_at_most` 10 and two reads of 8 bytes, 8 and then 2 are kept, and later ones add
      // 0. `received` counts dropped bytes as well, so the cut and stall limits go by what
      // arrived.
      const std::size_t kept =
          received >= script.keep_at_most ? 0 : std::min(got, script.keep_at_most - received);
      received += got;
      {
        std::lock_guard lock(state_->mutex);
        state_->files[key].append(buffer, kept);
      }
      // Lets WaitForStored() see an upload while it is still running.
      state_->changed.notify_all();
    }
    // Tested before the cut, so the stall wins when both limits are equal.
    if (received >= script.stall_after) {
      // Hangs until the client gives up and closes the control connection.
      co_await control_.async_read_some(asio::buffer(buffer, 1),
                                        asio::redirect_error(use_awaitable, error));
      co_return false;
    }
    if (received >= script.cut_after) {
      data->close();
      co_await Send(script.cut_reply);
      co_return true;
    }
    data->close();
    // In a stream upload the client marks the end of the file by closing the data connection; any
    // other error is an aborted transfer, and what arrived stays in the file.
    if (error != asio::error::eof) {
      co_await Send("426 Connection closed; transfer aborted.");
      co_return true;
    }
    if (script.reported_size >= 0) {
      std::lock_guard lock(state_->mutex);
      state_->reported_sizes[key] = script.reported_size;
    }
    if (script.closing.empty()) {
      ChooseSilence();
      co_await control_.async_read_some(asio::buffer(buffer, 1),
                                        asio::redirect_error(use_awaitable, error));
      co_return false;
    }
    co_await Send(script.closing);
    co_return true;
  }

  awaitable<void> OpenPassive() {
    // Port 0 lets the system choose a free one. A second PASV replaces a listener that was not
    // used.
    passive_.emplace(control_.get_executor(),
                     tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    data_port_ = passive_->local_endpoint().port();
    co_return;
  }

  // The client opens the data connection before it sends the transfer
  // command, so the accept never waits.
  awaitable<std::optional<tcp::socket>> AcceptData() {
    // Without a preceding PASV there is nothing to accept; Store() and SendData() turn this into a
    // 425 reply.
    if (!passive_) co_return std::nullopt;
    tcp::socket data = co_await passive_->async_accept(use_awaitable);
    // One PASV serves one data connection, so the next transfer needs a new one.
    passive_.reset();
    co_return std::move(data);
  }

  awaitable<void> DropDataConnection() {
    if (std::optional<tcp::socket> data = co_await AcceptData()) data->close();
  }

  awaitable<void> SendData(const std::string& bytes, const FtpDataScript& script) {
    std::optional<tcp::socket> data = co_await AcceptData();
    if (!data) {
      co_await Send("425 Use PASV first.");
      co_return;
    }
    co_await Send(script.preliminary);
    // The unset limits are the largest size_t, so the file's length decides. A limit beyond the
    // length has no effect: a reset after 100 bytes does not happen to a 50-byte file.
    const std::size_t limit = std::min({bytes.size(), script.reset_after, script.stall_after});
    asio::error_code error;
    // Without trickling the whole amount is a single piece; a `limit` of 0 skips the loop
    // altogether.
    const std::size_t piece = script.trickle_bytes > 0 ? script.trickle_bytes : limit;
    asio::steady_timer timer(data->get_executor());
    for (std::size_t sent = 0; sent < limit && !error;) {
      const std::size_t size = std::min(piece, limit - sent);
      co_await asio::async_write(*data, asio::buffer(bytes.data() + sent, size),
                                 asio::redirect_error(use_awaitable, error));
      sent += size;
      if (script.trickle_ms > 0 && sent < limit) {
        // The pause is watched in short slices: a client that gives up and
        // closes the data connection meanwhile is noticed at once, as a real
        // server's next write would, not only a whole pause later.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(script.trickle_ms);
        for (auto now = std::chrono::steady_clock::now(); !error && now < until;
             now = std::chrono::steady_clock::now()) {
          // A 250 ms pause is slept as about 100, 100 and 50 ms, with a look at the peer after
          // each slice.
          timer.expires_after(std::min<std::chrono::steady_clock::duration>(
              until - now, std::chrono::milliseconds(100)));
          co_await timer.async_wait(asio::redirect_error(use_awaitable, error));
          if (!error && PeerClosed(*data)) error = asio::error::connection_reset;
        }
      }
    }
    const std::string filler(32768, 'e');
    // Adds up to 16 MiB, that is 512 writes of 32768 bytes, and stops earlier when a write fails.
    for (std::size_t more = 0; script.endless && !error && more < FtpDataScript::kEndlessBytes;
         more += filler.size()) {
      co_await asio::async_write(*data, asio::buffer(filler),
                                 asio::redirect_error(use_awaitable, error));
    }
    if (error) {
      // The client closed the data connection before the end.
      data->close();
      co_await Send("426 Connection closed; transfer aborted.");
      co_return;
    }
    if (limit == script.reset_after) {
      // A linger time of zero makes the close below send a reset instead of an orderly end.
      data->set_option(asio::socket_base::linger(true, 0));
    } else if (limit == script.stall_after) {
      // The hook runs first, then the read waits for the client to leave the data connection;
      // after that the closing reply is still sent.
      ChooseSilence();
      char byte;
      co_await data->async_read_some(asio::buffer(&byte, 1),
                                     asio::redirect_error(use_awaitable, error));
    }
    // Closed before the final reply, since this close is what tells the client that the data is
    // complete.
    data->close();
    if (script.closing.empty()) {
      // The session goes on to read the next command, unlike Store(), which waits on the control
      // connection and then ends it.
      ChooseSilence();
      co_return;
    }
    co_await Send(script.closing);
  }

  std::shared_ptr<FtpScriptServer::State> state_;
  tcp::socket control_;
  // Received bytes not yet taken as a command; may hold several lines when the client sends ahead.
  std::string input_;
  std::string user_;
  std::string cwd_ = "/";
  std::optional<std::string> rename_from_;
  bool ended_ = false;
  // Present from PASV until the next transfer accepts its connection.
  std::optional<tcp::acceptor> passive_;
  // Keeps the last port after the listener is gone; 0 before the first PASV.
  std::uint16_t data_port_ = 0;
};

// Parameters are taken by value because the coroutine is spawned detached, and its frame must own
// them.
awaitable<void> RunSession(std::shared_ptr<FtpScriptServer::State> state, tcp::socket control) {
  Session session(state, std::move(control));
  try {
    co_await session.Run();
  } catch (const std::exception&) {
    // The client closed or reset the connection.
  }
  // Needed after an exception, which skips the call in Run(): the session would stay counted as
  // open and Commands() would wait its full ten seconds.
  session.EndConversation();
}

// Each connection is served on its own, so that a client that opens a second
// one (a check after a failed upload) is answered while the first lingers.
awaitable<void> Serve(std::shared_ptr<FtpScriptServer::State> state, tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket control = co_await acceptor.async_accept(use_awaitable);
    {
      std::lock_guard lock(state->mutex);
      // Counted before the session is spawned, so an accepted connection is already open to
      // Commands() before its first command is read.
      ++state->open_sessions;
      ++state->connections;
    }
    asio::co_spawn(acceptor.get_executor(), RunSession(state, std::move(control)), asio::detached);
  }
}

}  // namespace

FtpScriptServer::FtpScriptServer() : state_(std::make_shared<State>()) {
  auto acceptor = std::make_shared<tcp::acceptor>(
      io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  // Read before the thread starts and not changed afterwards, so Port() needs no lock.
  port_ = acceptor->local_endpoint().port();
  // The lambda's captured pointer owns the acceptor, which Serve() takes by reference for as long
  // as it runs.
  asio::co_spawn(
      io_, [state = state_, acceptor]() -> awaitable<void> { co_await Serve(state, *acceptor); },
      asio::detached);
  // Started last, when the listener is bound and the accept loop is queued.
  thread_ = std::thread([this] { io_.run(); });
}

FtpScriptServer::~FtpScriptServer() {
  // Stops the loop without waiting for open conversations. The join must follow before the members
  // go, because the thread is still running `io_`.
  io_.stop();
  thread_.join();
}

void FtpScriptServer::AddFile(const std::string& name, std::string contents) {
  std::lock_guard lock(state_->mutex);
  state_->files[KeyOf(name)] = std::move(contents);
}

std::optional<std::string> FtpScriptServer::File(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->files.find(KeyOf(name));
  if (found == state_->files.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FtpScriptServer::FileNames() {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> names;
  for (const auto& [key, contents] : state_->files) {
    // Both the flat "x" and the path "/x" come out as "x".
    names.push_back(key.front() == '/' ? key.substr(1) : key);
  }
  return names;
}

bool FtpScriptServer::WaitForStored(const std::string& name, std::size_t bytes) {
  std::unique_lock lock(state_->mutex);
  // The condition is tested before the first wait, so bytes that are already there return at once.
  return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
    const auto found = state_->files.find(KeyOf(name));
    return found != state_->files.end() && found->second.size() >= bytes;
  });
}

void FtpScriptServer::SetRenameReplaces(bool replaces) {
  std::lock_guard lock(state_->mutex);
  state_->rename_replaces = replaces;
}

void FtpScriptServer::AddStore(FtpStoreScript script) {
  std::lock_guard lock(state_->mutex);
  state_->stores.push_back(std::move(script));
}

void FtpScriptServer::SetListing(std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->listing = std::move(bytes);
}

void FtpScriptServer::SetFeatures(std::vector<std::string> features) {
  std::lock_guard lock(state_->mutex);
  state_->features = std::move(features);
}

void FtpScriptServer::SetPasvAddress(std::string address) {
  std::lock_guard lock(state_->mutex);
  state_->pasv_address = std::move(address);
}

void FtpScriptServer::SetAccount(std::string user, std::string password) {
  std::lock_guard lock(state_->mutex);
  state_->account.emplace(std::move(user), std::move(password));
}

void FtpScriptServer::SetData(const std::string& verb, FtpDataScript script) {
  std::lock_guard lock(state_->mutex);
  // One script per verb, the last one set; looked up by the upper-case verb.
  state_->data[verb] = std::move(script);
}

void FtpScriptServer::AddRule(FtpRule rule) {
  std::lock_guard lock(state_->mutex);
  state_->rules.push_back(std::move(rule));
}

void FtpScriptServer::OnSilence(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->on_silence = std::move(hook);
}

int FtpScriptServer::Silences() {
  std::lock_guard lock(state_->mutex);
  return state_->silences;
}

std::vector<std::string> FtpScriptServer::Commands() {
  std::unique_lock lock(state_->mutex);
  // A safety net only: a test that forgot to close its client gets what is
  // there instead of hanging.
  state_->changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return state_->open_sessions == 0; });
  return state_->commands;
}

std::vector<std::string> FtpScriptServer::CommandsSoFar() {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}

bool FtpScriptServer::WaitForCommand(const std::string& line) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
    // Compares whole lines as received, verb case included, and also finds one that arrived before
    // the call.
    return std::find(state_->commands.begin(), state_->commands.end(), line) !=
           state_->commands.end();
  });
}

int FtpScriptServer::Connections() {
  std::lock_guard lock(state_->mutex);
  // Counts every accepted control connection, ended ones included; data connections are not
  // counted.
  return state_->connections;
}

}  // namespace versao::testing
