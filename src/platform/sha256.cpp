#include "platform/sha256.h"

#include "platform/failures.h"

namespace versao {

namespace {

const char kHexDigits[] = "0123456789abcdef";

// The value of one lower-case hex digit, or -1: upper case is not the form a
// manifest writes, and one digest has one spelling.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Sha256::Sha256() : state_(SystemStart()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256::State& Sha256::Live() {
  // Finish leaves no state behind: a second digest would be of nothing.
  if (!state_) throw EInvalidOperation("SHA-256 used after Finish");
  return *state_;
}

void Sha256::Update(const void* data, std::size_t size) {
  State& state = Live();
  if (size > 0) SystemUpdate(state, data, size);
}

Bytes Sha256::Finish() {
  Live();
  const std::unique_ptr<State, StateDelete> state = std::move(state_);
  return SystemFinish(*state);
}

Bytes Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

std::string Sha256Hex(const Bytes& digest) {
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
  }
  return text;
}

std::optional<Bytes> ParseSha256Hex(std::string_view text) {
  if (text.size() != 2 * kSha256Bytes) return std::nullopt;
  Bytes digest(kSha256Bytes);
  for (std::size_t i = 0; i < kSha256Bytes; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace versao
