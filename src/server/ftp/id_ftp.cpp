#include "server/ftp/id_ftp.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "platform/local_file.h"
#include "platform/secret.h"
#include "server/ftp/ftp_failures.h"
#include "server/ftp/ftp_replies.h"
#include "server/ftp/name_listing.h"
#include "server/ftp/reply_reader.h"
#include "server/ftp/tcp_channel.h"
#include "server/ftp/text_encoding.h"

namespace versao {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kQuitAnswerWait{100};
constexpr int kDefaultPort = 21;
constexpr int kDefaultReadTimeoutMs = 120000;
constexpr int kDefaultTransferTimeoutMs = 300000;

// A decoded reply.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;
};

bool IsOneOf(int code, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Where the bytes of a data connection go.
class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
};

// Keeps at most `limit` bytes (kNoLimit: all); the first byte beyond fails.
class FileSink : public DataSink {
 public:
  FileSink(LocalFile& file, std::int64_t limit, std::string too_large)
      : file_(file), limit_(limit), too_large_(std::move(too_large)) {}
  void Write(const char* data, std::size_t size) override {
    if (limit_ != TIdFTP::kNoLimit && static_cast<std::int64_t>(size) > limit_ - written_) {
      // What the server announced is kept, so the file shows how far it got;
      // nothing beyond it ever reaches the disk.
      file_.Write(data, static_cast<std::size_t>(limit_ - written_));
      written_ = limit_;
      throw EIdFTPTooMuchData(too_large_);
    }
    file_.Write(data, size);
    written_ += static_cast<std::int64_t>(size);
  }

 private:
  LocalFile& file_;
  std::int64_t limit_;
  std::int64_t written_ = 0;
  std::string too_large_;
};

// Memory is bounded by the cap, whatever the server sends.
class MemorySink : public DataSink {
 public:
  MemorySink(std::size_t cap, std::string too_large) : cap_(cap), too_large_(too_large) {}
  void Write(const char* data, std::size_t size) override {
    if (size > cap_ - bytes_.size()) throw EIdFTPTooMuchData(too_large_);
    bytes_.append(data, size);
  }
  std::string& Bytes() { return bytes_; }

 private:
  std::size_t cap_;
  std::string too_large_;
  std::string bytes_;
};

}  // namespace

class TIdFTP::Impl {
 public:
  explicit Impl(TIdFTP& owner) : owner_(owner), block_(new char[kRecvBufferSize]) {}
  ~Impl() {
    Close(Link::kClosed);
    WipeSecret(password_);
  }

  void Connect();
  bool Connected();
  void ChangeDir(const std::string& name) { Command("CWD " + name, {200, 250, 257}); }
  std::int64_t Size(const std::string& name);
  void Get(const std::string& source, const std::string& destination, bool overwrite,
           std::int64_t limit);
  std::string GetToMemory(const std::string& source, std::size_t max_bytes);
  void Disconnect();
  void List(const std::string& specifier);

  std::string host_;
  int port_ = kDefaultPort;
  std::string username_;
  std::string password_;
  milliseconds read_timeout_{kDefaultReadTimeoutMs};
  milliseconds transfer_timeout_{kDefaultTransferTimeoutMs};
  TWorkEvent on_work_;
  std::vector<TIdFTPListItem> listing_;
  std::vector<std::string> features_;

 private:
  // kNeverOpened: no TCP connection was ever made, or the last attempt failed
  // ("Not Connected"); kClosed: one was made and is closed again ("Connection
  // Closed Gracefully.").
  enum class Link { kNeverOpened, kOpen, kClosed };

  void Open();
  void Close(Link after);
  void Login();
  void QuitAfterFailedLogin();

  void Send(const std::string& command, bool secret = false);
  Reply ReadReply();
  Reply Command(const std::string& command, std::initializer_list<int> accepted);
  // A command for which any reply is accepted, but 421.
  Reply CommandAnyReply(const std::string& command);
  void Check(const Reply& reply, std::initializer_list<int> accepted);
  void CheckNot421(const Reply& reply);
  [[noreturn]] void Fail(const Reply& reply);
  std::string Message(const Reply& reply) const;

  void Transfer(const std::string& command, DataSink& sink, bool work_events = true);
  void ReadData(TcpChannel& data, DataSink& sink, bool work_events);
  bool HasFeature(const std::string& name) const;
  void CheckCommandText(const std::string& command) const;

  TIdFTP& owner_;
  asio::io_context io_{1};
  TcpChannel control_{io_};
  ReplyReader replies_;
  Link link_ = Link::kNeverOpened;
  TextEncoding encoding_ = TextEncoding::kOneByte;
  bool ascii_type_ = false;
  std::unique_ptr<char[]> block_;
  char control_buffer_[4096];
};

// Open and Close are the only places where the control connection changes
// state.
void TIdFTP::Impl::Open() {
  Close(Link::kNeverOpened);
  if (port_ < 1 || port_ > 65535) {
    throw EInvalidOperation("Invalid port " + std::to_string(port_) + ".");
  }
  features_.clear();
  encoding_ = TextEncoding::kOneByte;
  ascii_type_ = false;
  // A failed TCP connect leaves the client as if it had never connected.
  control_.Connect(host_, static_cast<std::uint16_t>(port_));
  link_ = Link::kOpen;
}

void TIdFTP::Impl::Close(Link after) {
  control_.Close();
  replies_.Clear();
  link_ = after;
}

void TIdFTP::Impl::Connect() {
  if (Connected()) {
    Close(Link::kClosed);
    throw EIdAlreadyConnected();
  }
  Open();
  try {
    Reply greeting = ReadReply();
    if (greeting.code / 100 == 1) greeting = ReadReply();
    Check(greeting, {220});
  } catch (...) {
    Close(Link::kClosed);
    throw;
  }
  try {
    Login();
  } catch (...) {
    QuitAfterFailedLogin();
    throw;
  }
}

void TIdFTP::Impl::Login() {
  const Reply user = Command("USER " + username_, {230, 232, 331});
  if (user.code == 331) {
    std::string pass = "PASS " + password_;
    try {
      Send(pass, true);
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
  ascii_type_ = false;
}

void TIdFTP::Impl::QuitAfterFailedLogin() {
  try {
    Disconnect();
  } catch (const Exception&) {
    // The login's failure is the one the caller needs.
  }
  Close(Link::kClosed);
}

bool TIdFTP::Impl::Connected() {
  if (link_ != Link::kOpen) return false;
  bool peer_closed = false;
  // Takes in what has arrived, but no more than a reply line's worth, so a
  // server that keeps sending cannot make the buffer grow.
  while (replies_.Buffered() < ReplyReader::kMaxLineLength) {
    std::size_t count = 0;
    const TcpChannel::Peek peek =
        control_.ReadAvailable(control_buffer_, sizeof control_buffer_, count);
    if (peek == TcpChannel::Peek::kNothing) break;
    if (peek == TcpChannel::Peek::kClosed) {
      peer_closed = true;
      break;
    }
    replies_.Feed(std::string_view(control_buffer_, count));
  }
  if (peer_closed && !replies_.HasUnread()) {
    Close(Link::kClosed);
    return false;
  }
  return true;
}

std::int64_t TIdFTP::Impl::Size(const std::string& name) {
  const Reply reply = CommandAnyReply("SIZE " + name);
  return reply.code == 213 ? ParseSizeReply(reply.lines) : -1;
}

void TIdFTP::Impl::Get(const std::string& source, const std::string& destination, bool overwrite,
                       std::int64_t limit) {
  // A name that cannot be sent fails before the local file is made.
  const std::string command = "RETR " + source;
  CheckCommandText(command);
  if (!overwrite && LocalFileExists(destination)) throw EIdFTPFileAlreadyExists();
  LocalFile file(destination, overwrite);
  FileSink sink(file, limit < 0 ? TIdFTP::kNoLimit : limit,
                "The file \"" + source + "\" is larger than the " + std::to_string(limit) +
                    " bytes the server announced.");
  Transfer(command, sink);
}

std::string TIdFTP::Impl::GetToMemory(const std::string& source, std::size_t max_bytes) {
  MemorySink sink(max_bytes, "The file \"" + source + "\" is larger than " +
                                 std::to_string(max_bytes) + " bytes.");
  Transfer("RETR " + source, sink, false);
  return std::move(sink.Bytes());
}

void TIdFTP::Impl::Disconnect() {
  if (!Connected()) return;
  Send("QUIT");
  // The answer is read when it begins within the short wait; whatever it
  // says, and whether or not it comes whole, the connection is closed.
  try {
    bool answered = replies_.HasUnread();
    if (!answered) {
      const std::size_t count =
          control_.ReadSome(control_buffer_, sizeof control_buffer_, kQuitAnswerWait);
      replies_.Feed(std::string_view(control_buffer_, count));
      answered = count > 0;
    }
    if (answered) ReadReply();
  } catch (const Exception&) {
  }
  Close(Link::kClosed);
}

void TIdFTP::Impl::List(const std::string& specifier) {
  const std::string command = specifier.empty() ? "NLST" : "NLST " + specifier;
  CheckCommandText(command);
  MemorySink sink(kMaxListingBytes, "The directory listing is larger than " +
                                        std::to_string(kMaxListingBytes) + " bytes.");
  // The listing travels in ASCII type; the type in force before comes back
  // afterwards, also when the listing fails. Only an open connection is told.
  const bool switch_type = !ascii_type_;
  if (switch_type) {
    if (link_ == Link::kOpen) Command("TYPE A", {200});
    ascii_type_ = true;
  }
  const auto restore_type = [&] {
    if (link_ == Link::kOpen) Command("TYPE I", {200});
    ascii_type_ = false;
  };
  try {
    Transfer(command, sink);
  } catch (...) {
    if (switch_type) {
      try {
        restore_type();
      } catch (const Exception&) {
        // The listing's own failure is the one to report.
      }
    }
    throw;
  }
  if (switch_type) restore_type();
  listing_ = ParseNameListing(sink.Bytes(), encoding_);
}

// Download steps: PRET when announced, PASV, the data connection, the
// transfer command, the data, the closing reply.
void TIdFTP::Impl::Transfer(const std::string& command, DataSink& sink, bool work_events) {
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
  TcpChannel data(io_);
  data.SetResetsEndStream(true);
  data.Connect(control_.PeerAddress(), address->port);

  Send(command);
  const Reply start = ReadReply();
  if (start.code == 450) return;  // nothing to send: an empty result
  if (!IsOneOf(start.code, {125, 150, 154})) {
    data.Close();
    // A preliminary reply of another kind still has its final one to come;
    // reading it keeps the next command's reply in step.
    if (start.code / 100 == 1) Check(ReadReply(), {226, 225, 250});
    Fail(start);
  }

  std::exception_ptr failure;
  bool own_failure = false;
  try {
    ReadData(data, sink, work_events);
  } catch (const EIdReadTimeout&) {
    failure = std::current_exception();
  } catch (const EIdSocketError&) {
    failure = std::current_exception();
  } catch (...) {
    // The sink or the work event stopped the transfer: that failure stands,
    // whatever the server says about the connection closed under it.
    failure = std::current_exception();
    own_failure = true;
  }
  data.Close();

  if (own_failure) {
    try {
      CheckNot421(ReadReply());
    } catch (const Exception&) {
    }
    std::rethrow_exception(failure);
  }
  // A failure of the closing reply takes the place of the data's.
  Check(ReadReply(), {226, 225, 250});
  if (failure) std::rethrow_exception(failure);
}

// The path of every block: no allocation and no formatting here.
void TIdFTP::Impl::ReadData(TcpChannel& data, DataSink& sink, bool work_events) {
  char* const block = block_.get();
  std::int64_t count = 0;
  std::size_t filled = 0;
  const auto deliver = [&] {
    sink.Write(block, filled);
    count += static_cast<std::int64_t>(filled);
    filled = 0;
    if (work_events && on_work_) on_work_(owner_, TWorkMode::wmRead, count);
  };
  for (;;) {
    std::size_t got;
    try {
      got = data.ReadSome(block + filled, kRecvBufferSize - filled, transfer_timeout_);
    } catch (const Exception&) {
      // What arrived stays, though the block never filled; without an event,
      // since it is no block of the transfer.
      if (filled > 0) sink.Write(block, filled);
      throw;
    }
    if (got == 0) break;
    filled += got;
    if (filled == kRecvBufferSize) deliver();
  }
  if (filled > 0) deliver();
}

void TIdFTP::Impl::CheckCommandText(const std::string& command) const {
  // A line break would end the command early and make the rest another one.
  if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw EIdFTPInvalidCommand("A name sent to the FTP server cannot hold a line break.");
  }
}

void TIdFTP::Impl::Send(const std::string& command, bool secret) {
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

Reply TIdFTP::Impl::ReadReply() {
  if (link_ == Link::kNeverOpened) throw EIdNotConnected();
  if (link_ == Link::kClosed) throw EIdConnClosedGracefully();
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
      const std::size_t count =
          control_.ReadSome(control_buffer_, sizeof control_buffer_, read_timeout_);
      if (count == 0) throw EIdConnClosedGracefully();
      replies_.Feed(std::string_view(control_buffer_, count));
    }
  } catch (const EIdReadTimeout&) {
    throw;  // the connection stays open
  } catch (...) {
    // Closed by the server, broken, or a reply cut off: nothing more on this
    // connection can be trusted to line up.
    Close(Link::kClosed);
    throw;
  }
}

Reply TIdFTP::Impl::Command(const std::string& command, std::initializer_list<int> accepted) {
  Send(command);
  Reply reply = ReadReply();
  Check(reply, accepted);
  return reply;
}

Reply TIdFTP::Impl::CommandAnyReply(const std::string& command) {
  Send(command);
  Reply reply = ReadReply();
  CheckNot421(reply);
  return reply;
}

void TIdFTP::Impl::Check(const Reply& reply, std::initializer_list<int> accepted) {
  if (!IsOneOf(reply.code, accepted)) Fail(reply);
}

void TIdFTP::Impl::CheckNot421(const Reply& reply) {
  if (reply.code == 421) Fail(reply);
}

void TIdFTP::Impl::Fail(const Reply& reply) {
  if (reply.code == 421) {
    Close(Link::kClosed);
    throw EIdFTPServiceNotAvailable(reply.code, Message(reply));
  }
  throw EIdReplyRFCError(reply.code, Message(reply));
}

// A server may echo what it was sent; the password must not reach a text.
std::string TIdFTP::Impl::Message(const Reply& reply) const {
  std::string message = ReplyMessage(reply.lines);
  if (password_.empty()) return message;
  for (std::size_t at = message.find(password_); at != std::string::npos;
       at = message.find(password_, at)) {
    message.replace(at, password_.size(), "********");
    at += 8;
  }
  return message;
}

bool TIdFTP::Impl::HasFeature(const std::string& name) const {
  return std::find(features_.begin(), features_.end(), name) != features_.end();
}

TIdFTP::TIdFTP() : impl_(std::make_unique<Impl>(*this)) {}
TIdFTP::~TIdFTP() = default;

void TIdFTP::SetHost(const std::string& host) {
  impl_->host_ = host;
}
void TIdFTP::SetPort(int port) {
  impl_->port_ = port;
}
void TIdFTP::SetUsername(const std::string& username) {
  impl_->username_ = username;
}
void TIdFTP::SetPassword(const std::string& password) {
  WipeSecret(impl_->password_);
  impl_->password_ = password;
}
void TIdFTP::SetTransferTimeout(int milliseconds) {
  impl_->transfer_timeout_ = std::chrono::milliseconds(milliseconds);
}
void TIdFTP::SetReadTimeout(int milliseconds) {
  impl_->read_timeout_ = std::chrono::milliseconds(milliseconds);
}
void TIdFTP::SetOnWork(TWorkEvent on_work) {
  impl_->on_work_ = std::move(on_work);
}

void TIdFTP::Connect() {
  impl_->Connect();
}
bool TIdFTP::Connected() {
  return impl_->Connected();
}
void TIdFTP::ChangeDir(const std::string& ADirName) {
  impl_->ChangeDir(ADirName);
}
std::int64_t TIdFTP::Size(const std::string& AFileName) {
  return impl_->Size(AFileName);
}
void TIdFTP::Get(const std::string& ASourceFile, const std::string& ADestFile, bool ACanOverwrite,
                 bool /*AResume*/, std::int64_t limit) {
  impl_->Get(ASourceFile, ADestFile, ACanOverwrite, limit);
}
std::string TIdFTP::GetToMemory(const std::string& ASourceFile, std::size_t max_bytes) {
  return impl_->GetToMemory(ASourceFile, max_bytes);
}
void TIdFTP::Disconnect() {
  impl_->Disconnect();
}
void TIdFTP::List(const std::string& ASpecifier, bool /*ADetails*/) {
  impl_->List(ASpecifier);
}
const std::vector<TIdFTPListItem>& TIdFTP::DirectoryListing() const {
  return impl_->listing_;
}
const std::vector<std::string>& TIdFTP::Features() const {
  return impl_->features_;
}

}  // namespace versao
