#include "server/ftp/reply_reader.h"

#include "platform/text.h"
#include "server/ftp/ftp_failures.h"

namespace versao {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int CodeOf(std::string_view line) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// "211 End" and "211" end a multi-line reply of code 211; "211-x" and
// "2110" do not.
bool EndsReply(std::string_view line, int code) {
  return CodeOf(line) == code && code != 0 && (line.size() == 3 || line[3] == ' ');
}

std::string TextOf(std::string_view line, int code) {
  if (code != 0 && CodeOf(line) == code) {
    return std::string(line.size() > 4 ? line.substr(4) : std::string_view());
  }
  return std::string(line);
}

}  // namespace

void ReplyReader::Feed(std::string_view bytes) {
  if (consumed_ > 0 && consumed_ == input_.size()) {
    input_.clear();
    consumed_ = 0;
  }
  input_.append(bytes);
}

std::optional<FtpReply> ReplyReader::Next() {
  for (;;) {
    const std::size_t end = input_.find('\n', consumed_);
    const std::size_t length = (end == std::string::npos ? input_.size() : end) - consumed_;
    // A line that never ends must not make the buffer grow without limit.
    if (length > kMaxLineLength) throw EIdFTPTooMuchData("Max line length exceeded.");
    if (end == std::string::npos) {
      input_.erase(0, consumed_);
      consumed_ = 0;
      return std::nullopt;
    }
    // Blanks are every control character and the space, as in the trimming
    // of the texts the server sends; CR goes with them, so CR LF and LF both
    // end a line.
    const std::string_view line =
        TrimSpaceAndControls(std::string_view(input_).substr(consumed_, length));
    consumed_ = end + 1;
    // Blank lines count as much as any: a server must not be able to keep
    // a reply from ever ending by sending nothing but line ends.
    current_length_ += length + 1;
    ++current_lines_;
    if (current_length_ > kMaxReplyLength || current_lines_ > kMaxReplyLines) {
      throw EIdFTPTooMuchData("The server's reply is too long.");
    }
    if (line.empty()) continue;

    if (!in_reply_) {
      current_ = FtpReply{CodeOf(line), {}};
      current_.lines.push_back(TextOf(line, current_.code));
      if (current_.code != 0 && line.size() > 3 && line[3] == '-') {
        in_reply_ = true;
        continue;
      }
      return Finish();
    }

    current_.lines.push_back(TextOf(line, current_.code));
    if (EndsReply(line, current_.code)) {
      in_reply_ = false;
      return Finish();
    }
  }
}

FtpReply ReplyReader::Finish() {
  current_length_ = 0;
  current_lines_ = 0;
  return std::move(current_);
}

void ReplyReader::Clear() {
  input_.clear();
  consumed_ = 0;
  in_reply_ = false;
  current_ = FtpReply{};
  current_length_ = 0;
  current_lines_ = 0;
}

}  // namespace versao
