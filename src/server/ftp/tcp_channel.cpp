#include "server/ftp/tcp_channel.h"

#include <asio/connect.hpp>
#include <optional>

#include "platform/inheritance.h"
#include "server/ftp/ftp_failures.h"

namespace versao {

namespace {

bool IsResetOrAbort(const asio::error_code& error) {
  // 10053, 10054 and 10058 on Windows; the same conditions elsewhere.
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::shut_down;
}

// SO_ERROR, which Asio does not name: how a started connect ended.
struct SocketErrorOption {
  int value = 0;
  template <typename Protocol>
  int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <typename Protocol>
  int name(const Protocol&) const {
    return SO_ERROR;
  }
  template <typename Protocol>
  int* data(const Protocol&) {
    return &value;
  }
  template <typename Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof(value);
  }
  template <typename Protocol>
  void resize(const Protocol&, std::size_t) {}
};

bool IsWouldBlock(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

struct ErrorText {
  asio::error_code error;
  const char* text;
};

// The system's own texts differ by system and language; these stay the same.
std::string SocketErrorText(const asio::error_code& error) {
  static const ErrorText kTexts[] = {
      {asio::error::connection_refused, "Connection refused."},
      {asio::error::connection_reset, "Connection reset by peer."},
      {asio::error::connection_aborted, "Software caused connection abort."},
      {asio::error::timed_out, "Connection timed out."},
      {asio::error::host_unreachable, "No route to host."},
      {asio::error::network_unreachable, "Network is unreachable."},
      {asio::error::network_down, "Network is down."},
      {asio::error::network_reset, "Net dropped connection or reset."},
      {asio::error::shut_down, "Cannot send or receive after socket is closed."},
      {asio::error::broken_pipe, "Broken pipe."},
      {asio::error::address_in_use, "Address already in use."},
      {asio::error::address_family_not_supported, "Address family not supported by protocol."},
      {asio::error::host_not_found, "Host not found."},
      {asio::error::host_not_found_try_again, "Non-authoritative host not found."},
      {asio::error::no_data, "Valid name, no data record of requested type."},
      {asio::error::no_recovery, "Non-recoverable error."},
      {asio::error::service_not_found, "Service not found."},
      {asio::error::no_buffer_space, "No buffer space available."},
      {asio::error::not_connected, "Socket is not connected."},
  };
  for (const ErrorText& entry : kTexts) {
    if (error == entry.error) return entry.text;
  }
  std::string text = error.message();
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  if (text.empty()) text = "Unknown socket error";
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

void ThrowSocketError(const asio::error_code& error) {
  throw EIdSocketError(error.value(), SocketErrorText(error));
}

void TcpChannel::Connect(const std::string& host, std::uint16_t port) {
  asio::error_code error;
  const asio::ip::address_v4 literal = asio::ip::make_address_v4(host, error);
  if (!error) {
    Connect(literal, port);
    return;
  }
  asio::ip::tcp::resolver resolver(io_);
  // A blocking resolve: Asio's asynchronous one would start a thread.
  const auto results = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port),
                                        asio::ip::resolver_base::numeric_service, error);
  if (error) ThrowSocketError(error);
  if (results.empty()) ThrowSocketError(asio::error::host_not_found);
  std::optional<EIdSocketError> last;
  for (const auto& entry : results) {
    try {
      Connect(entry.endpoint().address().to_v4(), port);
      return;
    } catch (const EIdSocketError& failure) {
      last = failure;
    }
  }
  throw *last;
}

void TcpChannel::Connect(const asio::ip::address_v4& address, std::uint16_t port) {
  Close();
  asio::error_code error;
  socket_.open(asio::ip::tcp::v4(), error);
  // Asio opens sockets that a started program would inherit.
  if (!error) KeepFromChildren(static_cast<std::uintptr_t>(socket_.native_handle()));
  if (!error) error = ConnectWithin(asio::ip::tcp::endpoint(address, port));
  if (!error) socket_.set_option(asio::ip::tcp::no_delay(true), error);
  // Reads try the socket first and wait only when it has nothing: one system
  // call per block while data streams in.
  if (!error) socket_.non_blocking(true, error);
  if (error) {
    Close();
    ThrowSocketError(error);
  }
  peer_ = address;
}

asio::error_code TcpChannel::ConnectWithin(const asio::ip::tcp::endpoint& endpoint) {
  asio::error_code error;
  if (connect_timeout_ <= kNoTimeout) {
    // A plain blocking connect: the system's own time limit applies.
    socket_.connect(endpoint, error);
    return error;
  }
  // Not Asio's asynchronous connect: on Windows it rides on ConnectEx, whose
  // completion, and whose cancellation, never arrive under Wine. A connect
  // that is only started, then a wait for the socket to be writable or in
  // error, is the same bound on every system.
  socket_.non_blocking(true, error);
  if (error) return error;
  asio::detail::socket_ops::connect(socket_.native_handle(), endpoint.data(), endpoint.size(),
                                    error);
  if (error != asio::error::in_progress && error != asio::error::would_block) return error;
  if (!WaitConnected(connect_timeout_)) return asio::error::timed_out;
  SocketErrorOption pending;
  socket_.get_option(pending, error);
  if (!error && pending.value != 0) error.assign(pending.value, asio::error::get_system_category());
  return error;
}

// Windows' select reports a refused connect as an exception, not as
// writable; other systems report both ends as writable.
bool TcpChannel::WaitConnected(std::chrono::milliseconds timeout) {
  int pending = 2;
  bool answered = false;
  const auto handler = [&](const asio::error_code& result) {
    --pending;
    if (result != asio::error::operation_aborted) answered = true;
  };
  socket_.async_wait(asio::socket_base::wait_write, handler);
  socket_.async_wait(asio::socket_base::wait_error, handler);
  RunUntil(answered, timeout);
  // Both handlers must run before what they touch goes away.
  asio::error_code ignored;
  socket_.cancel(ignored);
  io_.restart();
  while (pending > 0 && io_.run_one() > 0) {
  }
  // A connect that completed as the time ran out still counts, however late
  // the system's readiness report would have come.
  if (!answered) {
    asio::error_code not_connected;
    socket_.remote_endpoint(not_connected);
    answered = !not_connected;
  }
  return answered;
}

std::size_t TcpChannel::ReadSome(char* buffer, std::size_t size,
                                 std::chrono::milliseconds timeout) {
  for (;;) {
    asio::error_code error;
    const std::size_t count = socket_.read_some(asio::buffer(buffer, size), error);
    if (!error) return count;
    if (IsWouldBlock(error)) {
      WaitReadable(timeout);
      continue;
    }
    if (error == asio::error::eof) return 0;
    if (resets_end_ && IsResetOrAbort(error)) return 0;
    ThrowSocketError(error);
  }
}

TcpChannel::Peek TcpChannel::ReadAvailable(char* buffer, std::size_t size, std::size_t& count) {
  if (!socket_.is_open()) return Peek::kClosed;
  asio::error_code error;
  count = socket_.read_some(asio::buffer(buffer, size), error);
  if (!error) return Peek::kData;
  if (IsWouldBlock(error)) return Peek::kNothing;
  return Peek::kClosed;
}

void TcpChannel::WriteAll(std::string_view bytes, std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    asio::error_code error;
    const std::size_t count = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (!error) {
      bytes.remove_prefix(count);
      continue;
    }
    // Each wait for room has its own deadline: a peer that keeps taking
    // bytes, however slowly, never runs into it.
    if (IsWouldBlock(error)) {
      if (!WaitFor(asio::socket_base::wait_write, timeout)) throw EIdWriteTimeout();
      continue;
    }
    if (error == asio::error::broken_pipe || error == asio::error::eof) {
      throw EIdConnClosedGracefully();
    }
    ThrowSocketError(error);
  }
}

void TcpChannel::CoalesceSends() {
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(false), ignored);
}

void TcpChannel::Close() {
  if (!socket_.is_open()) return;
  asio::error_code ignored;
  socket_.close(ignored);
}

void TcpChannel::WaitReadable(std::chrono::milliseconds timeout) {
  if (!WaitFor(asio::socket_base::wait_read, timeout)) throw EIdReadTimeout();
}

bool TcpChannel::WaitFor(asio::socket_base::wait_type what, std::chrono::milliseconds timeout) {
  bool done = false;
  asio::error_code result;
  socket_.async_wait(what, [&](const asio::error_code& error) {
    result = error;
    done = true;
  });
  if (RunUntil(done, timeout)) return true;
  // Blocking_tcp_client's pattern, but the connection stays usable: only the
  // wait is cancelled, and its handler must run before `done` goes away.
  asio::error_code ignored;
  socket_.cancel(ignored);
  RunUntil(done, kNoTimeout);
  // A wait that completed just as the time ran out still counts.
  return result != asio::error::operation_aborted;
}

bool TcpChannel::RunUntil(const bool& done, std::chrono::milliseconds timeout) {
  io_.restart();
  if (timeout <= kNoTimeout) {
    while (!done && io_.run_one() > 0) {
    }
    return done;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done && io_.run_one_until(deadline) > 0) {
  }
  return done;
}

}  // namespace versao
