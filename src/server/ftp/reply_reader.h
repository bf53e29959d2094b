// Cuts the bytes of an FTP control connection into replies. Pure: bytes in,
// {code, lines} out, no socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace versao {

struct FtpReply {
  // The three digits that begin the first line; 0 when it begins otherwise.
  int code = 0;
  // The reply's text: each non-empty line trimmed, without the code and the
  // character after it where the line begins with the code. Bytes as
  // received; decoding is the caller's.
  std::vector<std::string> lines;

  friend bool operator==(const FtpReply&, const FtpReply&) = default;
};

// A reply is one line that begins with three digits and a blank, or several:
// when the first has a hyphen after the code, up to and including the first
// line that begins with the same three digits followed by a blank or by
// nothing. Lines end at LF; leading and trailing blanks (CR included) are
// removed and lines that are then empty are skipped, but they still count
// toward the limits of the reply they come before or inside: every line and
// byte since the end of the last reply is the next reply's, so no stream of
// blank lines is without end.
class ReplyReader {
 public:
  static constexpr std::size_t kMaxLineLength = 8192;
  // Bytes of all its lines, line ends and blank lines included.
  static constexpr std::size_t kMaxReplyLength = 65536;
  // Its lines, blank ones included.
  static constexpr std::size_t kMaxReplyLines = 1000;

  // Takes bytes as they arrive, in chunks of any size.
  void Feed(std::string_view bytes);
  // The next whole reply, or nothing until more bytes arrive. Fails with
  // EIdFTPTooMuchData for a line or a reply longer than the limits above; the
  // reader is then of no further use until Clear().
  std::optional<FtpReply> Next();
  // True when bytes have been fed that no reply returned so far has used.
  bool HasUnread() const { return consumed_ < input_.size() || in_reply_; }
  // True when any line or byte has come since the last reply ended, blank
  // lines included: a reply is under way.
  bool Begun() const { return current_lines_ > 0 || HasUnread(); }
  // Bytes held, complete lines not yet taken included.
  std::size_t Buffered() const { return input_.size() - consumed_; }
  void Clear();

 private:
  // The reply under way, returned; the next one's counts begin.
  FtpReply Finish();

  std::string input_;
  std::size_t consumed_ = 0;  // bytes of input_ already cut into lines
  bool in_reply_ = false;     // a multi-line reply has begun
  FtpReply current_;
  // Bytes and lines taken since the last reply ended.
  std::size_t current_length_ = 0;
  std::size_t current_lines_ = 0;
};

}  // namespace versao
