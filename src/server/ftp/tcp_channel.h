// One TCP connection over IPv4 with a deadline for each wait for data, built
// on Asio's asynchronous operations and io_context::run_for, on the calling
// thread. Sending has no deadline of its own; opening a connection has one
// only when it is given one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace versao {

class TcpChannel {
 public:
  // A wait without limit.
  static constexpr std::chrono::milliseconds kNoTimeout{0};

  explicit TcpChannel(asio::io_context& io) : io_(io), socket_(io) {}
  ~TcpChannel() { Close(); }
  TcpChannel(const TcpChannel&) = delete;
  TcpChannel& operator=(const TcpChannel&) = delete;

  // The longest a TCP connect may take; kNoTimeout (the default) leaves it
  // to the system. One that runs out fails with EIdSocketError ("Connection
  // timed out.").
  void SetConnectTimeout(std::chrono::milliseconds timeout) { connect_timeout_ = timeout; }

  // Resolves `host` to IPv4 addresses, unless it is one already, and opens a
  // connection to the first of them that accepts. Fails with EIdSocketError.
  void Connect(const std::string& host, std::uint16_t port);
  void Connect(const asio::ip::address_v4& address, std::uint16_t port);

  // Bulk sends (uploads): Nagle's algorithm back on, so that the partial
  // writes after each wait for room leave as full segments (TCP_NODELAY,
  // set for every connection, suits replies, not a stream).
  void CoalesceSends();

  // With `resets_end` set, a connection that the peer resets or aborts ends
  // like an orderly close, instead of failing (data connections).
  void SetResetsEndStream(bool resets_end) { resets_end_ = resets_end; }

  // Waits at most `timeout` for data and reads what is there, at most `size`
  // bytes: the count read, or 0 when the peer has closed. Fails with
  // EIdReadTimeout (the connection stays open) or EIdSocketError.
  std::size_t ReadSome(char* buffer, std::size_t size, std::chrono::milliseconds timeout);

  enum class Peek { kData, kNothing, kClosed };
  // Reads what is there without waiting; `count` is set for kData. A reset or
  // a failed read counts as kClosed.
  Peek ReadAvailable(char* buffer, std::size_t size, std::size_t& count);

  // Sends all bytes, however long that takes. Fails with EIdSocketError, or
  // with EIdConnClosedGracefully when the peer has closed its side.
  void WriteAll(std::string_view bytes) { WriteAll(bytes, kNoTimeout); }
  // The same, but when the peer takes none of the bytes for `timeout` it
  // fails with EIdWriteTimeout (uploads: a server that stopped reading).
  void WriteAll(std::string_view bytes, std::chrono::milliseconds timeout);

  bool IsOpen() const { return socket_.is_open(); }
  asio::ip::address_v4 PeerAddress() const { return peer_; }
  void Close();

 private:
  // Connects the open socket, within connect_timeout_ when there is one.
  asio::error_code ConnectWithin(const asio::ip::tcp::endpoint& endpoint);
  // Waits until the socket has data (or a close or an error) to report.
  void WaitReadable(std::chrono::milliseconds timeout);
  // Waits until the socket is ready for `what`; false when the time ran out.
  bool WaitFor(asio::socket_base::wait_type what, std::chrono::milliseconds timeout);
  // Whether a started connect ended, either way, within `timeout`.
  bool WaitConnected(std::chrono::milliseconds timeout);
  // Runs the context until `done` or the time-out; false on time-out.
  bool RunUntil(const bool& done, std::chrono::milliseconds timeout);

  asio::io_context& io_;
  asio::ip::tcp::socket socket_;
  asio::ip::address_v4 peer_;
  bool resets_end_ = false;
  std::chrono::milliseconds connect_timeout_ = kNoTimeout;
};

// Raises EIdSocketError for a system error, with an English text for the
// usual ones.
[[noreturn]] void ThrowSocketError(const asio::error_code& error);

}  // namespace versao
