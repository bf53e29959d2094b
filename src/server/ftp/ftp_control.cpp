#include "server/ftp/ftp_control.h"

#include <algorithm>

#include "platform/failures.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "server/ftp/ftp_failures.h"
#include "server/ftp/ftp_replies.h"
#include "server/ftp/transfer_floor.h"

namespace versao {

namespace {

constexpr std::chrono::milliseconds kQuitAnswerWait{100};

bool IsOneOf(int code, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

FtpControl::FtpControl() = default;

FtpControl::~FtpControl() {
  Close(Link::kClosed);
  WipeSecret(password_);
}

void FtpControl::SetPassword(const std::string& password) {
  WipeSecret(password_);
  password_ = password;
}

// Open and Close are the only places where the connection changes state.
void FtpControl::Open(const std::string& host, int port) {
  Close(Link::kNeverOpened);
  if (port < 1 || port > 65535) {
    throw EInvalidOperation("Invalid port " + std::to_string(port) + ".");
  }
  features_.clear();
  encoding_ = TextEncoding::kOneByte;
  // A failed TCP connect leaves the client as if it had never connected.
  control_.SetConnectTimeout(std::chrono::milliseconds(timeouts_.connect_ms));
  control_.Connect(host, static_cast<std::uint16_t>(port));
  link_ = Link::kOpen;
}

void FtpControl::Close(Link after) {
  control_.Close();
  replies_.Clear();
  link_ = after;
}

void FtpControl::Abandon() {
  if (link_ == Link::kOpen) Close(Link::kClosed);
}

void FtpControl::Connect(const std::string& host, int port, const std::string& user) {
  Open(host, port);
  try {
    Reply greeting = ReadReply();
    if (greeting.code / 100 == 1) greeting = ReadReply();
    Check(greeting, {220});
  } catch (...) {
    Close(Link::kClosed);
    throw;
  }
  try {
    Login(user);
  } catch (...) {
    QuitAfterFailedLogin();
    throw;
  }
}

void FtpControl::Login(const std::string& user) {
  const Reply reply = Command("USER " + user, {230, 232, 331});
  if (reply.code == 331) {
    std::string pass = "PASS " + password_;
    try {
      SendLine(pass, true);
    } catch (...) {
      WipeSecret(pass);
      throw;
    }
    WipeSecret(pass);
    // 332 (an account is wanted) fails too: no account is configured.
    Check(ReadReply(), {230});
  }
  const Reply feat = CommandAnyReply("FEAT");
  if (feat.code == 211 || feat.code == 221) features_ = ParseFeatures(feat.lines);
  if (HasFeature("UTF8")) encoding_ = TextEncoding::kUtf8;
  Command("TYPE I", {200});
}

void FtpControl::QuitAfterFailedLogin() {
  try {
    Disconnect();
  } catch (const Exception&) {
    // The login's failure is the one the caller needs.
  }
  Close(Link::kClosed);
}

bool FtpControl::Connected() {
  if (link_ != Link::kOpen) return false;
  bool peer_closed = false;
  // Takes in what has arrived, but no more than a reply line's worth, so a
  // server that keeps sending cannot make the buffer grow.
  while (replies_.Buffered() < ReplyReader::kMaxLineLength) {
    std::size_t count = 0;
    const TcpChannel::Peek peek = control_.ReadAvailable(buffer_, sizeof buffer_, count);
    if (peek == TcpChannel::Peek::kNothing) break;
    if (peek == TcpChannel::Peek::kClosed) {
      peer_closed = true;
      break;
    }
    replies_.Feed(std::string_view(buffer_, count));
  }
  if (peer_closed && !replies_.HasUnread()) {
    Close(Link::kClosed);
    return false;
  }
  return true;
}

void FtpControl::Disconnect() {
  if (!Connected()) return;
  Send("QUIT");
  // The answer is read when it begins within the short wait; whatever it
  // says, and whether or not it comes whole, the connection is closed.
  try {
    bool answered = replies_.HasUnread();
    if (!answered) {
      const std::size_t count = control_.ReadSome(buffer_, sizeof buffer_, kQuitAnswerWait);
      replies_.Feed(std::string_view(buffer_, count));
      answered = count > 0;
    }
    if (answered) ReadReply();
  } catch (const Exception&) {
  }
  Close(Link::kClosed);
}

void FtpControl::OpenPassiveData(const std::string& command, TcpChannel& data) {
  CheckCommandText(command);
  if (HasFeature("PRET")) CommandAnyReply("PRET " + command);
  const Reply pasv = Command("PASV", {227});
  const std::optional<PasvAddress> address =
      ParsePasvReply(pasv.lines.empty() ? std::string() : pasv.lines.front());
  if (!address) throw EIdReplyRFCError(pasv.code, "Invalid reply to PASV: " + Message(pasv));
  // The data connection goes to the server this client is talking to, only
  // the port comes from the reply: an address in it may be a private one
  // behind NAT, or another host altogether that the client must not be sent
  // to.
  data.SetConnectTimeout(std::chrono::milliseconds(timeouts_.connect_ms));
  data.Connect(control_.PeerAddress(), address->port);
}

void FtpControl::CheckCommandText(const std::string& command) {
  // A line break would end the command early and make the rest another one.
  if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw EIdFTPInvalidCommand("A name sent to the FTP server cannot hold a line break.");
  }
}

void FtpControl::Send(const std::string& command) {
  SendLine(command, false);
}

void FtpControl::SendLine(const std::string& command, bool secret) {
  if (link_ == Link::kNeverOpened) throw EIdNotConnected();
  if (link_ == Link::kClosed) throw EIdConnClosedGracefully();
  CheckCommandText(command);
  std::string line = EncodeText(command, encoding_);
  line += "\r\n";
  try {
    control_.WriteAll(line);
  } catch (...) {
    if (secret) WipeSecret(line);
    Close(Link::kClosed);
    throw;
  }
  if (secret) WipeSecret(line);
}

Reply FtpControl::ReadReply(std::chrono::milliseconds wait) {
  if (link_ == Link::kNeverOpened) throw EIdNotConnected();
  if (link_ == Link::kClosed) throw EIdConnClosedGracefully();
  TransferFloor floor(timeouts_, clock_);
  // One wait's time for the whole reply: a server that keeps sending
  // something (blank lines, a line now and then) must not keep the reply
  // from ever ending.
  const bool bounded = wait.count() > 0;
  const auto deadline = clock_() + wait;
  try {
    for (;;) {
      if (std::optional<FtpReply> reply = replies_.Next()) {
        Reply decoded{reply->code, {}};
        decoded.lines.reserve(reply->lines.size());
        for (const std::string& line : reply->lines) {
          decoded.lines.push_back(DecodeText(line, encoding_));
        }
        return decoded;
      }
      std::chrono::milliseconds next = floor.NextWait(wait);
      if (bounded) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_());
        if (left.count() <= 0) throw EIdReadTimeout();
        next = std::min(next, left);
      }
      std::size_t count;
      try {
        count = control_.ReadSome(buffer_, sizeof buffer_, next);
      } catch (const EIdTransferStalled&) {
        throw;
      } catch (const EIdReadTimeout&) {
        // The floor's window ended, or the reply's time: judged at the next.
        if (floor.WindowEnded() || (bounded && clock_() >= deadline)) continue;
        throw;
      }
      if (count == 0) throw EIdConnClosedGracefully();
      replies_.Feed(std::string_view(buffer_, count));
      floor.Moved(count);
    }
  } catch (const EIdTransferStalled&) {
    // A reply cut off half-way leaves nothing on the connection in step.
    Close(Link::kClosed);
    throw;
  } catch (const EIdReadTimeout&) {
    // Nothing of a reply came: the connection stays open and in step. Part
    // of one: what is left of it could not be told from the next.
    if (replies_.Begun()) Close(Link::kClosed);
    throw;
  } catch (...) {
    // Closed by the server, broken, or a reply cut off: nothing more on this
    // connection can be trusted to line up.
    Close(Link::kClosed);
    throw;
  }
}

Reply FtpControl::Command(const std::string& command, std::initializer_list<int> accepted) {
  Send(command);
  Reply reply = ReadReply();
  Check(reply, accepted);
  return reply;
}

Reply FtpControl::CommandAnyReply(const std::string& command) {
  Send(command);
  Reply reply = ReadReply();
  CheckNot421(reply);
  return reply;
}

void FtpControl::Check(const Reply& reply, std::initializer_list<int> accepted) {
  if (!IsOneOf(reply.code, accepted)) Fail(reply);
}

void FtpControl::CheckNot421(const Reply& reply) {
  if (reply.code == 421) Fail(reply);
}

void FtpControl::Fail(const Reply& reply) {
  if (reply.code == 421) {
    Close(Link::kClosed);
    throw EIdFTPServiceNotAvailable(reply.code, Message(reply));
  }
  throw EIdReplyRFCError(reply.code, Message(reply));
}

// A server may echo what it was sent; the password must not reach a text.
std::string FtpControl::Message(const Reply& reply) const {
  return MaskSecret(ReplyMessage(reply.lines), password_);
}

bool FtpControl::HasFeature(const std::string& name) const {
  return std::find(features_.begin(), features_.end(), name) != features_.end();
}

}  // namespace versao
