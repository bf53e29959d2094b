#include "platform/ecdsa_der.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace versao {

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::size_t kNumberBytes = 32;

// The order n of the P-256 group (FIPS 186-4, D.1.2.3).
constexpr std::array<std::uint8_t, kNumberBytes> kOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Walks the input; every read checks the bytes that are left first.
class Cursor {
 public:
  Cursor(const std::uint8_t* begin, std::size_t size) : at_(begin), left_(size) {}

  std::size_t Left() const { return left_; }

  // The header of an element with `tag`: sets `size` to its contents' length,
  // which must fit in what is left. DER allows only the shortest length form.
  bool Header(std::uint8_t tag, std::size_t& size) {
    if (left_ < 2 || at_[0] != tag) return false;
    const std::uint8_t first = at_[1];
    Skip(2);
    if (first < 0x80) {
      size = first;
    } else if (first == 0x81) {
      // Lengths from 128 on take one more byte; anything longer cannot be a
      // P-256 signature.
      if (left_ < 1 || at_[0] < 0x80) return false;
      size = at_[0];
      Skip(1);
    } else {
      return false;
    }
    return size <= left_;
  }

  // A positive INTEGER of at most 32 bytes of value, written into `out`
  // right-aligned.
  bool Number(std::uint8_t* out) {
    std::size_t size = 0;
    if (!Header(kInteger, size) || size == 0) return false;
    const std::uint8_t* value = at_;
    Skip(size);
    if (value[0] & 0x80) return false;  // negative
    if (value[0] == 0 && size > 1) {
      // One zero byte is allowed only to keep the next byte's top bit from
      // reading as a sign.
      if ((value[1] & 0x80) == 0) return false;
      ++value;
      --size;
    }
    if (size > kNumberBytes) return false;
    std::fill(out, out + kNumberBytes - size, 0);
    std::copy(value, value + size, out + kNumberBytes - size);
    return true;
  }

 private:
  void Skip(std::size_t count) {
    at_ += count;
    left_ -= count;
  }

  const std::uint8_t* at_;
  std::size_t left_;
};

// 0 < number < n: the verifiers refuse anything else, and refusing it here
// keeps the platforms alike.
bool InRange(const std::uint8_t* number) {
  const bool zero =
      std::all_of(number, number + kNumberBytes, [](std::uint8_t b) { return b == 0; });
  return !zero &&
         std::lexicographical_compare(number, number + kNumberBytes, kOrder.begin(), kOrder.end());
}

}  // namespace

std::optional<Bytes> EcdsaSignatureRaw(const Bytes& der) {
  Cursor cursor(der.data(), der.size());
  std::size_t contents = 0;
  // The sequence must take up the whole input: no bytes after it.
  if (!cursor.Header(kSequence, contents) || contents != cursor.Left()) return std::nullopt;
  Bytes raw(2 * kNumberBytes);
  if (!cursor.Number(raw.data()) || !cursor.Number(raw.data() + kNumberBytes)) return std::nullopt;
  if (cursor.Left() != 0) return std::nullopt;
  if (!InRange(raw.data()) || !InRange(raw.data() + kNumberBytes)) return std::nullopt;
  return raw;
}

}  // namespace versao
