// Failures are exceptions that carry a message text. Every layer throws kinds
// derived from Exception; the FTP client's kinds live beside it in server/ftp.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace versao {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  // Wraps `inner`: the error display then shows the innermost message.
  Exception(std::string message, std::shared_ptr<const Exception> inner)
      : message_(std::move(message)), inner_(std::move(inner)) {}

  const std::string& Message() const { return message_; }
  const Exception* Inner() const { return inner_.get(); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::shared_ptr<const Exception> inner_;
};

// The silent failure: it ends a handler without any box.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// The system's cryptography library failed at a step that cannot fail on a
// sound system (out of memory, a provider missing). Thrown rather than
// answered with a result that might be wrong.
class ECryptoError : public Exception {
 public:
  using Exception::Exception;
};

// Settings that cannot be used; the message is already the user's text.
class ESettingsError : public Exception {
 public:
  using Exception::Exception;
};

// Replaces each "%s" in `pattern`, left to right, by the next argument.
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args);

// The system's text for an OS error code, with trailing blanks, line breaks
// and periods removed, as "Cannot open file" and "Cannot create file" show it.
std::string SystemErrorText(int code);

}  // namespace versao
