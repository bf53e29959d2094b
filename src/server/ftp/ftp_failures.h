// The FTP client's failure kinds. Each carries the text the user may see; the
// texts of the fixed kinds are the constants beside them.
#pragma once

#include <string>

#include "platform/failures.h"

namespace versao {

inline constexpr const char* kReadTimedOut = "Read timed out.";
inline constexpr const char* kWriteTimedOut = "Write timed out.";
inline constexpr const char* kConnClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kAlreadyConnected = "Already connected.";
inline constexpr const char* kFileAlreadyExists = "Destination file already exists.";

// A reply that the operation does not accept; the message is the reply's text,
// every line followed by CR LF.
class EIdReplyRFCError : public Exception {
 public:
  EIdReplyRFCError(int code, std::string text) : Exception(std::move(text)), code_(code) {}
  int ReplyCode() const { return code_; }

 private:
  int code_;
};

// A reply 421 where it is not accepted; the client has closed the connection.
class EIdFTPServiceNotAvailable : public EIdReplyRFCError {
 public:
  using EIdReplyRFCError::EIdReplyRFCError;
};

class EIdReadTimeout : public Exception {
 public:
  EIdReadTimeout() : Exception(kReadTimedOut) {}

 protected:
  explicit EIdReadTimeout(std::string text) : Exception(std::move(text)) {}
};

// A reply or a transfer that keeps coming too slowly to ever end: handled as
// a time-out, with its own text.
class EIdTransferStalled : public EIdReadTimeout {
 public:
  EIdTransferStalled(int min_bytes, int window_ms)
      : EIdReadTimeout("The server sent fewer than " + std::to_string(min_bytes) + " bytes in " +
                       Duration(window_ms) + ".") {}

 protected:
  explicit EIdTransferStalled(std::string text) : EIdReadTimeout(std::move(text)) {}
  static std::string Duration(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                          : std::to_string(ms) + " milliseconds";
  }
};

// A transfer that, past its first stretch, has averaged too little since its
// first byte: handled as a stalled one, with its own text naming the rate.
class EIdTransferTooSlow : public EIdTransferStalled {
 public:
  EIdTransferTooSlow(int bytes_per_second, int grace_ms)
      : EIdTransferStalled("The server sent fewer than " + std::to_string(bytes_per_second) +
                           " bytes per second on average after " + Duration(grace_ms) + ".") {}
};

// The peer took no byte of a send for the whole time-out (uploads only).
class EIdWriteTimeout : public Exception {
 public:
  EIdWriteTimeout() : Exception(kWriteTimedOut) {}
};

class EIdConnClosedGracefully : public Exception {
 public:
  EIdConnClosedGracefully() : Exception(kConnClosedGracefully) {}
};

class EIdNotConnected : public Exception {
 public:
  EIdNotConnected() : Exception(kNotConnected) {}
};

// "Socket Error # %d\r\n%s": the system's error number and an English text.
class EIdSocketError : public Exception {
 public:
  EIdSocketError(int error_number, const std::string& text)
      : Exception("Socket Error # " + std::to_string(error_number) + "\r\n" + text),
        error_number_(error_number) {}
  int ErrorNumber() const { return error_number_; }

 private:
  int error_number_;
};

class EIdAlreadyConnected : public Exception {
 public:
  EIdAlreadyConnected() : Exception(kAlreadyConnected) {}
};

class EIdFTPFileAlreadyExists : public Exception {
 public:
  EIdFTPFileAlreadyExists() : Exception(kFileAlreadyExists) {}
};

// The server sent more than the client holds in memory: a reply line or a
// reply that does not end, a listing or a download to memory over its cap.
// The control connection has been closed when a reply was cut off, since the
// rest of it could not be told from the next reply.
class EIdFTPTooMuchData : public Exception {
 public:
  using Exception::Exception;
};

// A command that cannot be sent as given (a line break inside a name would
// end the command early and start another one).
class EIdFTPInvalidCommand : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace versao
