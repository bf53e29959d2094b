/*
 * Checks EcdsaSignatureRaw, which turns a DER signature into 64 raw bytes, r then s, or returns no
 * value. The small builders nest to make the input: Int wraps a number, Sig wraps two of them in a
 * sequence, and Raw lays out the expected bytes independently of the code under test. One test
 * covers accepted forms, one covers damaged or non-canonical forms, and the last cuts a good
 * signature at every length.
 */
#include "platform/ecdsa_der.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace versao {
namespace {

// The length goes into a single byte, which is DER's short form and holds only up to 127. The
// longest value built here is three 34-byte integers, 102 bytes.
Bytes Tlv(std::uint8_t tag, const Bytes& value) {
  Bytes out(2 + value.size());
  out[0] = tag;
  out[1] = static_cast<std::uint8_t>(value.size());
  std::copy(value.begin(), value.end(), out.begin() + 2);
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Filled(std::size_t size, std::uint8_t value) {
  return Bytes(size, value);
}

// Adds no sign byte of its own: the caller puts 0x00 in front when the top bit is set, so the
// tests can also build negative or over-padded numbers.
Bytes Int(const Bytes& value) {
  return Tlv(0x02, value);
}
Bytes Sig(const Bytes& r, const Bytes& s) {
  return Tlv(0x30, Concat(Int(r), Int(s)));
}

// r and s right-aligned in 32 bytes each.
Bytes Raw(const Bytes& r, const Bytes& s) {
  // Both numbers must come without a sign byte and have at most 32 bytes, or the offset would go
  // negative. A one-byte r lands at index 31, a two-byte s at 62 and 63.
  Bytes raw(64, 0);
  std::copy(r.begin(), r.end(), raw.begin() + (32 - r.size()));
  std::copy(s.begin(), s.end(), raw.begin() + (64 - s.size()));
  return raw;
}

// Valid r and s run from 1 to this value minus one. Its top bit is set, so as a DER integer it
// needs a zero byte in front.
const Bytes kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                      0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Subtracts from the last byte only, without a borrow, so `less` must not exceed 0x51.
Bytes OrderMinus(std::uint8_t less) {
  Bytes value = kOrder;
  value.back() = static_cast<std::uint8_t>(value.back() - less);
  return value;
}

TEST(EcdsaSignatureRaw, GoodSignatures) {
  const Bytes high = Filled(32, 0x80);  // needs the zero byte in front
  const Bytes low = Filled(32, 0x7F);
  const Bytes padded_high = Concat({0x00}, high);
  const Bytes padded_top = Concat({0x00}, OrderMinus(1));
  struct Row {
    const char* name;
    Bytes der;
    Bytes raw;
  } rows[] = {
      {"both 32 bytes", Sig(low, low), Raw(low, low)},
      {"both with a sign byte", Sig(padded_high, padded_high), Raw(high, high)},
      {"short numbers are padded", Sig({0x01}, {0x7F, 0x02}), Raw({0x01}, {0x7F, 0x02})},
      {"short with a sign byte", Sig({0x00, 0x80}, {0x05}), Raw({0x80}, {0x05})},
      {"largest allowed", Sig(padded_top, padded_top), Raw(OrderMinus(1), OrderMinus(1))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto raw = EcdsaSignatureRaw(row.der);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*raw, row.raw);
  }
}

TEST(EcdsaSignatureRaw, RefusesAllButStrictDer) {
  const Bytes low = Filled(32, 0x11);
  const Bytes good = Sig(low, low);
  Bytes long_form = good;  // 30 81 44 ...: the long form for a short length
  long_form.insert(long_form.begin() + 1, 0x81);
  // The good signature starts 30 44, 0x44 being 68, two integers of 34 bytes. These steps turn
  // that start into 30 82 00 44: the same length, spelled in two bytes.
  Bytes two_byte_length = good;
  two_byte_length[1] = 0x00;
  two_byte_length.insert(two_byte_length.begin() + 1, {0x82, 0x00});
  two_byte_length[3] = good[1];
  // Declares 69 bytes where 68 follow; the next variant declares 67, which leaves one byte over.
  Bytes longer_than_input = good;
  ++longer_than_input[1];
  Bytes shorter_than_input = good;
  --shorter_than_input[1];
  Bytes integer_runs_past_sequence = good;
  integer_runs_past_sequence[3] = 0x40;
  Bytes bit_string = good;
  bit_string[2] = 0x03;
  struct Row {
    const char* name;
    Bytes der;
  } rows[] = {
      {"empty", {}},
      {"tag only", {0x30}},
      {"not a sequence", Tlv(0x31, Concat(Int(low), Int(low)))},
      {"empty sequence", {0x30, 0x00}},
      {"one number", Tlv(0x30, Int(low))},
      {"three numbers", Tlv(0x30, Concat(Concat(Int(low), Int(low)), Int(low)))},
      {"byte after the sequence", Concat(good, {0x00})},
      {"byte after s inside", Tlv(0x30, Concat(Concat(Int(low), Int(low)), {0x00}))},
      {"sequence longer than input", longer_than_input},
      {"sequence shorter than input", shorter_than_input},
      {"cut in the middle", Bytes(good.begin(), good.begin() + 40)},
      {"long length form", long_form},
      {"two-byte length", two_byte_length},
      {"integer past the sequence", integer_runs_past_sequence},
      {"r not an integer", bit_string},
      {"empty r", Sig({}, low)},
      {"negative r", Sig(Filled(32, 0x80), low)},
      {"negative s", Sig(low, {0xFF})},
      {"leading zero not needed", Sig(Concat({0x00}, low), low)},
      {"two leading zeros", Sig(Concat({0x00, 0x00}, Filled(32, 0x80)), low)},
      {"33 bytes of value", Sig(Concat({0x01}, low), low)},
      {"r zero", Sig({0x00}, low)},
      {"s zero", Sig(low, {0x00})},
      {"r equal to the order", Sig(Concat({0x00}, kOrder), low)},
      {"s above the order", Sig(low, Concat({0x00}, Filled(32, 0xFF)))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(EcdsaSignatureRaw(row.der).has_value());
  }
}

// Every prefix of a good signature is refused, and reading one never runs
// past its end (the sanitizer build watches that).
TEST(EcdsaSignatureRaw, EveryCutIsRefused) {
  const Bytes good = Sig(Concat({0x00}, Filled(32, 0x90)), {0x42});
  // Shows that the uncut 40 bytes are accepted, so each refusal below comes from the cut alone.
  ASSERT_TRUE(EcdsaSignatureRaw(good).has_value());
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(EcdsaSignatureRaw(Bytes(good.begin(), good.begin() + size)).has_value()) << size;
  }
}

}  // namespace
}  // namespace versao
