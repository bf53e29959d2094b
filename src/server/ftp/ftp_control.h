// The control connection of an FTP session: the TCP connection to the
// server, the greeting and the login, commands and their replies with a
// deadline on each wait, and passive data connections that go to the
// server this connection talks to. The update's client (TIdFTP) is built on
// it, and so is the maker's uploader, which adds its own commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "server/ftp/ftp_timeouts.h"
#include "server/ftp/reply_reader.h"
#include "server/ftp/tcp_channel.h"
#include "server/ftp/text_encoding.h"
#include "server/ftp/transfer_floor.h"

namespace versao {

// A decoded reply.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;
};

class FtpControl {
 public:
  FtpControl();
  // Closes an open connection without "QUIT" and wipes the password.
  ~FtpControl();
  FtpControl(const FtpControl&) = delete;
  FtpControl& operator=(const FtpControl&) = delete;

  // Waits for a reply; 0 or less waits without limit.
  // Every wait of the session and of its data connections.
  void SetTimeouts(const FtpTimeouts& timeouts) { timeouts_ = timeouts; }
  const FtpTimeouts& Timeouts() const { return timeouts_; }
  std::chrono::milliseconds ReadTimeout() const {
    return std::chrono::milliseconds(timeouts_.read_ms);
  }
  // The clock that every bound of the session is measured by (a reply's
  // deadline, the floor, the rate); tests put in one of their own.
  void SetClock(TransferFloor::Clock clock) { clock_ = std::move(clock); }
  const TransferFloor::Clock& Clock() const { return clock_; }
  // The password of the next login; it never appears in a failure's text.
  void SetPassword(const std::string& password);

  // Opens the TCP connection (EInvalidOperation for a port outside 1 to
  // 65535), reads the greeting and logs in: USER, PASS, FEAT, TYPE I. A
  // failed greeting closes the connection; a failed login sends "QUIT" first.
  void Connect(const std::string& host, int port, const std::string& user);
  // True while the connection is open or the server closed it with a reply
  // still unread; takes in, without waiting, what the server has sent.
  bool Connected();
  // "QUIT" when connected, at most 100 ms for the first byte of its answer,
  // then closes. Sends nothing and does not fail when not connected.
  void Disconnect();
  // Closes without "QUIT"; the next command fails as after a close by the
  // server ("Connection Closed Gracefully.").
  void Abandon();
  bool IsOpen() const { return link_ == Link::kOpen; }

  // Sends a command and reads its reply, which must be one of `accepted`
  // (else EIdReplyRFCError; for 421 EIdFTPServiceNotAvailable, closed).
  Reply Command(const std::string& command, std::initializer_list<int> accepted);
  // The same, any reply accepted but 421.
  Reply CommandAnyReply(const std::string& command);
  void Send(const std::string& command);
  // The whole reply must have arrived within the read time-out, however it
  // trickles; else it fails with EIdReadTimeout, and the connection is
  // closed when part of the reply had come.
  Reply ReadReply() { return ReadReply(ReadTimeout()); }
  // The same with another limit.
  Reply ReadReply(std::chrono::milliseconds wait);
  void Check(const Reply& reply, std::initializer_list<int> accepted);
  void CheckNot421(const Reply& reply);
  [[noreturn]] void Fail(const Reply& reply);

  // "PRET command" when the server announced it, "PASV", and the data
  // connection opened on `data`: to the address of this connection, at the
  // port of the reply.
  void OpenPassiveData(const std::string& command, TcpChannel& data);

  asio::io_context& Io() { return io_; }
  TextEncoding Encoding() const { return encoding_; }
  // The feature names of the last login's FEAT reply, upper-case.
  const std::vector<std::string>& Features() const { return features_; }
  bool HasFeature(const std::string& name) const;

  // Fails with EIdFTPInvalidCommand for a command that holds a line break.
  static void CheckCommandText(const std::string& command);

 private:
  // kNeverOpened: no TCP connection was ever made, or the last attempt failed
  // ("Not Connected"); kClosed: one was made and is closed again ("Connection
  // Closed Gracefully.").
  enum class Link { kNeverOpened, kOpen, kClosed };

  void Open(const std::string& host, int port);
  void Close(Link after);
  void Login(const std::string& user);
  void QuitAfterFailedLogin();
  void SendLine(const std::string& command, bool secret);
  std::string Message(const Reply& reply) const;

  asio::io_context io_{1};
  TcpChannel control_{io_};
  ReplyReader replies_;
  Link link_ = Link::kNeverOpened;
  TextEncoding encoding_ = TextEncoding::kOneByte;
  std::vector<std::string> features_;
  std::string password_;
  FtpTimeouts timeouts_;
  TransferFloor::Clock clock_ = std::chrono::steady_clock::now;
  char buffer_[4096];
};

}  // namespace versao
