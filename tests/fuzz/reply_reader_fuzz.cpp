// The reply reader takes the control connection's bytes straight from the
// server. Whatever they are, it must cut the same replies out of them however
// the network splits them, keep no more than one unfinished line between
// replies, fail only with EIdFTPTooMuchData, and read on after Clear().
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/ftp/ftp_failures.h"
#include "server/ftp/reply_reader.h"

namespace versao {
namespace {

struct Outcome {
  std::vector<FtpReply> replies;
  bool too_much_data = false;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void CheckReply(const FtpReply& reply) {
  FuzzCheck(reply.code >= 0 && reply.code <= 999, "a reply code has three digits");
  FuzzCheck(!reply.lines.empty(), "a reply has a line");
  FuzzCheck(reply.code != 0 || reply.lines.size() == 1, "a line without a code is one reply");
  FuzzCheck(reply.lines.size() <= ReplyReader::kMaxReplyLines, "a reply keeps to its line limit");
  std::size_t length = 0;
  for (const std::string& line : reply.lines) {
    FuzzCheck(line.find('\n') == std::string::npos, "a reply line holds no LF");
    FuzzCheck(line.size() <= ReplyReader::kMaxLineLength, "a reply line keeps to its limit");
    length += line.size();
  }
  FuzzCheck(length <= ReplyReader::kMaxReplyLength, "a reply keeps to its length limit");
}

// Feeds `bytes` whole (max_chunk 0) or in pieces of 1 to max_chunk bytes,
// their sizes drawn from `seed`, taking every reply after each piece.
Outcome ReadAll(std::string_view bytes, std::uint32_t seed, std::size_t max_chunk) {
  ReplyReader reader;
  Outcome outcome;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t step = bytes.size() - at;
    if (max_chunk > 0) {
      seed = seed * 1103515245u + 12345u;
      step = std::min<std::size_t>(step, 1 + (seed >> 16) % max_chunk);
    }
    reader.Feed(bytes.substr(at, step));
    at += step;
    try {
      while (std::optional<FtpReply> reply = reader.Next()) {
        CheckReply(*reply);
        outcome.replies.push_back(std::move(*reply));
      }
    } catch (const EIdFTPTooMuchData&) {
      outcome.too_much_data = true;
      reader.Clear();
      FuzzCheck(!reader.HasUnread() && reader.Buffered() == 0, "Clear() empties the reader");
      reader.Feed("200 OK\r\n");
      const std::optional<FtpReply> next = reader.Next();
      FuzzCheck(next && *next == FtpReply{200, {"OK"}}, "a cleared reader reads the next reply");
      return outcome;
    }
    // A server that never ends a line must not make the buffer grow.
    FuzzCheck(reader.Buffered() <= ReplyReader::kMaxLineLength,
              "between replies the reader holds at most one line");
  }
  return outcome;
}

std::uint32_t Hash(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace
}  // namespace versao

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::string_view bytes = AsText(data, size);
  const std::uint32_t seed = Hash(bytes);
  const Outcome whole = ReadAll(bytes, seed, 0);
  FuzzCheck(ReadAll(bytes, seed, 64) == whole, "pieces of up to 64 bytes give the same replies");
  FuzzCheck(ReadAll(bytes, seed, 3) == whole, "pieces of up to 3 bytes give the same replies");
  // Byte by byte costs a search per byte; short inputs are enough for it.
  if (size <= 1024)
    FuzzCheck(ReadAll(bytes, seed, 1) == whole, "single bytes give the same replies");
  return 0;
}
