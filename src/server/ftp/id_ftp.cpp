#include "server/ftp/id_ftp.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "platform/local_file.h"
#include "platform/secret.h"
#include "server/ftp/ftp_control.h"
#include "server/ftp/ftp_failures.h"
#include "server/ftp/ftp_replies.h"
#include "server/ftp/name_listing.h"
#include "server/ftp/tcp_channel.h"
#include "server/ftp/transfer_floor.h"
#include "server/ftp/transfer_rate.h"

namespace versao {

namespace {

using std::chrono::milliseconds;

constexpr int kDefaultPort = 21;

// Where the bytes of a data connection go.
class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
};

// Keeps at most `limit` bytes (kNoLimit: all); the first byte beyond fails.
class FileSink : public DataSink {
 public:
  FileSink(LocalFile& file, std::int64_t limit, std::string too_large,
           const TDataObserver& observer)
      : file_(file), limit_(limit), too_large_(std::move(too_large)), observer_(observer) {}
  void Write(const char* data, std::size_t size) override {
    if (limit_ != TIdFTP::kNoLimit && static_cast<std::int64_t>(size) > limit_ - written_) {
      // What the server announced is kept, so the file shows how far it got;
      // nothing beyond it ever reaches the disk.
      Keep(data, static_cast<std::size_t>(limit_ - written_));
      throw EIdFTPTooMuchData(too_large_);
    }
    Keep(data, size);
  }

 private:
  void Keep(const char* data, std::size_t size) {
    file_.Write(data, size);
    written_ += static_cast<std::int64_t>(size);
    if (observer_) observer_(data, size);
  }

 private:
  LocalFile& file_;
  std::int64_t limit_;
  std::int64_t written_ = 0;
  std::string too_large_;
  const TDataObserver& observer_;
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

  void Connect();
  bool Connected() { return control_.Connected(); }
  void ChangeDir(const std::string& name) { control_.Command("CWD " + name, {200, 250, 257}); }
  std::int64_t Size(const std::string& name);
  void Get(const std::string& source, const std::string& destination, bool overwrite,
           std::int64_t limit, const TDataObserver& observer);
  std::string GetToMemory(const std::string& source, std::size_t max_bytes);
  void Disconnect() { control_.Disconnect(); }
  void List(const std::string& specifier);

  FtpControl control_;
  std::string host_;
  int port_ = kDefaultPort;
  std::string username_;
  TWorkEvent on_work_;
  std::vector<TIdFTPListItem> listing_;

 private:
  void Transfer(const std::string& command, DataSink& sink, bool work_events = true);
  void ReadData(TcpChannel& data, DataSink& sink, bool work_events);

  TIdFTP& owner_;
  bool ascii_type_ = false;
  std::unique_ptr<char[]> block_;
};

void TIdFTP::Impl::Connect() {
  if (control_.Connected()) {
    control_.Abandon();
    throw EIdAlreadyConnected();
  }
  ascii_type_ = false;
  control_.Connect(host_, port_, username_);
}

std::int64_t TIdFTP::Impl::Size(const std::string& name) {
  const Reply reply = control_.CommandAnyReply("SIZE " + name);
  return reply.code == 213 ? ParseSizeReply(reply.lines) : -1;
}

void TIdFTP::Impl::Get(const std::string& source, const std::string& destination, bool overwrite,
                       std::int64_t limit, const TDataObserver& observer) {
  // A name that cannot be sent fails before the local file is made.
  const std::string command = "RETR " + source;
  FtpControl::CheckCommandText(command);
  if (!overwrite && LocalFileExists(destination)) throw EIdFTPFileAlreadyExists();
  LocalFile file(destination, overwrite);
  FileSink sink(file, limit < 0 ? TIdFTP::kNoLimit : limit,
                "The file \"" + source + "\" is larger than the " + std::to_string(limit) +
                    " bytes the server announced.",
                observer);
  Transfer(command, sink);
}

std::string TIdFTP::Impl::GetToMemory(const std::string& source, std::size_t max_bytes) {
  MemorySink sink(max_bytes, "The file \"" + source + "\" is larger than " +
                                 std::to_string(max_bytes) + " bytes.");
  Transfer("RETR " + source, sink, false);
  return std::move(sink.Bytes());
}

void TIdFTP::Impl::List(const std::string& specifier) {
  const std::string command = specifier.empty() ? "NLST" : "NLST " + specifier;
  FtpControl::CheckCommandText(command);
  MemorySink sink(kMaxListingBytes, "The directory listing is larger than " +
                                        std::to_string(kMaxListingBytes) + " bytes.");
  // The listing travels in ASCII type; the type in force before comes back
  // afterwards, also when the listing fails. Only an open connection is told.
  const bool switch_type = !ascii_type_;
  if (switch_type) {
    if (control_.IsOpen()) control_.Command("TYPE A", {200});
    ascii_type_ = true;
  }
  const auto restore_type = [&] {
    if (control_.IsOpen()) control_.Command("TYPE I", {200});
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
  listing_ = ParseNameListing(sink.Bytes(), control_.Encoding());
}

// Download steps: PRET when announced, PASV, the data connection, the
// transfer command, the data, the closing reply.
void TIdFTP::Impl::Transfer(const std::string& command, DataSink& sink, bool work_events) {
  TcpChannel data(control_.Io());
  data.SetResetsEndStream(true);
  control_.OpenPassiveData(command, data);

  control_.Send(command);
  const Reply start = control_.ReadReply();
  if (start.code == 450) return;  // nothing to send: an empty result
  if (start.code != 125 && start.code != 150 && start.code != 154) {
    data.Close();
    // A preliminary reply of another kind still has its final one to come;
    // reading it keeps the next command's reply in step.
    if (start.code / 100 == 1) control_.Check(control_.ReadReply(), {226, 225, 250});
    control_.Fail(start);
  }

  std::exception_ptr failure;
  bool own_failure = false;
  try {
    ReadData(data, sink, work_events);
  } catch (const EIdTransferStalled&) {
    // A server that drips has had its time: that failure stands.
    failure = std::current_exception();
    own_failure = true;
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
    // The server's word on a transfer the client stopped is not awaited for
    // long; a reply that does not come leaves the connection out of step,
    // so it is given up.
    const FtpTimeouts& timeouts = control_.Timeouts();
    milliseconds wait(timeouts.read_ms);
    if (timeouts.floor_window_ms > 0 &&
        (wait.count() <= 0 || timeouts.floor_window_ms < wait.count())) {
      wait = milliseconds(timeouts.floor_window_ms);
    }
    try {
      control_.CheckNot421(control_.ReadReply(wait));
    } catch (const EIdReadTimeout&) {
      control_.Abandon();
    } catch (const Exception&) {
    }
    std::rethrow_exception(failure);
  }
  // A failure of the closing reply takes the place of the data's.
  control_.Check(control_.ReadReply(), {226, 225, 250});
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
  const milliseconds single_wait(control_.Timeouts().transfer_ms);
  TransferFloor floor(control_.Timeouts(), control_.Clock());
  TransferRate rate(control_.Timeouts(), control_.Clock());
  // What arrived stays, though the block never filled; without an event,
  // since it is no block of the transfer.
  const auto keep = [&] {
    if (filled > 0) sink.Write(block, filled);
  };
  for (;;) {
    std::size_t got;
    try {
      got = data.ReadSome(block + filled, kRecvBufferSize - filled,
                          rate.NextWait(floor.NextWait(single_wait)));
      filled += got;
      if (got > 0) {
        floor.Moved(got);
        rate.Moved(got);
      }
    } catch (const EIdTransferStalled&) {
      keep();
      throw;
    } catch (const EIdReadTimeout&) {
      // The floor's window or the rate's moment came, not the single wait's
      // end: judged at the next.
      if (floor.WindowEnded() || rate.Due()) continue;
      keep();
      throw;
    } catch (const Exception&) {
      keep();
      throw;
    }
    if (got == 0) break;
    if (filled == kRecvBufferSize) deliver();
  }
  if (filled > 0) deliver();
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
  impl_->control_.SetPassword(password);
}
void TIdFTP::SetTransferTimeout(int milliseconds) {
  FtpTimeouts timeouts = impl_->control_.Timeouts();
  timeouts.transfer_ms = milliseconds;
  impl_->control_.SetTimeouts(timeouts);
}
void TIdFTP::SetReadTimeout(int milliseconds) {
  FtpTimeouts timeouts = impl_->control_.Timeouts();
  timeouts.read_ms = milliseconds;
  impl_->control_.SetTimeouts(timeouts);
}
void TIdFTP::SetTimeouts(const FtpTimeouts& timeouts) {
  impl_->control_.SetTimeouts(timeouts);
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
                 bool /*AResume*/, std::int64_t limit, const TDataObserver& observer) {
  impl_->Get(ASourceFile, ADestFile, ACanOverwrite, limit, observer);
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
  return impl_->control_.Features();
}
FtpControl& TIdFTP::Control() {
  return impl_->control_;
}

}  // namespace versao
