/*
 * Turns the text of a state into an InstallState and back. StateReader cuts off one line at a
 * time, checks its kind against the kind before it and hands the rest to that kind's method, which
 * fills state_; the first refusal ends the whole read with nothing. Numbers, keys and servers go
 * through the manifest's own parsers, so both texts spell them alike. The writer puts the kinds in
 * the order that the reader demands.
 */
#include "server/release/install_state.h"

namespace versao {

namespace {

// The kinds in the order they stand in; a line's kind is never before the
// previous line's, and only keys and servers come more than once.
enum class Rank { kNone, kSerial, kBucket, kKey, kServer };

Rank RankOf(std::string_view kind) {
  if (kind == "serial") return Rank::kSerial;
  if (kind == "bucket") return Rank::kBucket;
  if (kind == "key") return Rank::kKey;
  if (kind == "server") return Rank::kServer;
  return Rank::kNone;
}

bool Repeats(Rank rank) {
  return rank == Rank::kKey || rank == Rank::kServer;
}

class StateReader {
 public:
  std::optional<InstallState> Read(std::string_view text) {
    if (text.empty()) return std::nullopt;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      // A last line without LF may have been cut short: "serial 4" could be what is left of
      // "serial 42".
      if (end == std::string_view::npos) return std::nullopt;
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end + 1);
      // Only one CR goes. "serial 42" with two of them keeps one in the number, which the decimal
      // parser refuses.
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!ReadLine(line)) return std::nullopt;
    }
    // Moves the state out, so a StateReader serves for one text.
    return std::move(state_);
  }

 private:
  bool ReadLine(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const Rank rank = RankOf(line.substr(0, blank));
    const std::string_view rest = line.substr(blank + 1);
    // The serial first, then each kind after the one before it.
    if (rank == Rank::kNone || (last_ == Rank::kNone) != (rank == Rank::kSerial)) return false;
    // Compares the enumerators' order: after a key, a bucket is lower and refused, while a second
    // key is equal and passes through Repeats. A new kind must take its place in Rank accordingly.
    if (rank < last_ || (rank == last_ && !Repeats(rank))) return false;
    last_ = rank;
    switch (rank) {
      case Rank::kSerial:
        return ReadSerial(rest);
      case Rank::kBucket:
        return ReadBucket(rest);
      case Rank::kKey:
        return ReadKey(rest);
      case Rank::kServer:
        return ReadServer(rest);
      case Rank::kNone:
        break;
    }
    return false;
  }

  bool ReadSerial(std::string_view text) {
    const std::optional<std::int64_t> serial = ParseManifestDecimal(text);
    if (!serial) return false;
    state_.serial = *serial;
    return true;
  }

  bool ReadBucket(std::string_view text) {
    const std::optional<std::int64_t> bucket = ParseManifestDecimal(text);
    // The parser gives no negative number, so the upper bound is enough, and it is checked before
    // the cast to int.
    if (!bucket || *bucket >= kBuckets) return false;
    state_.bucket = static_cast<int>(*bucket);
    return true;
  }

  bool ReadKey(std::string_view text) {
    // A key beyond the bound makes the whole state malformed; it is not dropped in silence.
    if (state_.keys.size() == kMaxManifestKeys || !IsManifestKey(text)) return false;
    state_.keys.emplace_back(text);
    return true;
  }

  bool ReadServer(std::string_view text) {
    if (state_.servers.size() == kMaxManifestServers) return false;
    std::optional<ManifestServer> server = ParseManifestServer(text);
    if (!server) return false;
    state_.servers.push_back(std::move(*server));
    return true;
  }

  Rank last_ = Rank::kNone;
  InstallState state_;
};

}  // namespace

std::optional<InstallState> ParseInstallState(std::string_view text) {
  return StateReader().Read(text);
}

std::string FormatInstallState(const InstallState& state) {
  std::string text = "serial " + std::to_string(state.serial) + "\n";
  if (state.bucket) text += "bucket " + std::to_string(*state.bucket) + "\n";
  for (const std::string& key : state.keys) text += "key " + key + "\n";
  for (const ManifestServer& server : state.servers) {
    text += "server " + FormatManifestServer(server) + "\n";
  }
  return text;
}

}  // namespace versao
