/*
 * Builds and reads the DER structures for P-256 signatures and keys, and wraps them in PEM text.
 * Writing goes inside out: Tlv puts tag and length in front of a finished value, and the result is
 * appended to the next enclosing value. Reading goes outside in: DerReader hands out a sub-reader
 * bounded by the element's own end. A PKCS#8 key is unwrapped to its inner SEC1 key, so both input
 * forms end in ParseEcPrivateKey. Wipe zeroes local buffers of private key bytes once they have
 * been copied onward.
 */
#include "platform/ecdsa_der_encode.h"

#include <algorithm>

#include "platform/base64.h"
#include "platform/secret.h"

namespace versao {

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kObjectId = 0x06;
// Context-specific tags [0] and [1] with the constructed bit set, since each wraps a complete
// element.
constexpr std::uint8_t kContext0 = 0xA0;
constexpr std::uint8_t kContext1 = 0xA1;

// 1.2.840.10045.2.1 (id-ecPublicKey) and 1.2.840.10045.3.1.7 (prime256v1).
const Bytes kEcPublicKeyOid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kP256Oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// 65 bytes: the 0x04 marker, then X and Y of 32 bytes each.
constexpr std::size_t kPointBytes = 1 + 2 * kP256FieldBytes;

void Wipe(Bytes& bytes) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is not read
  // again.
  volatile std::uint8_t* data = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
  bytes.clear();
}

void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Every structure here is shorter than 64 KiB.
Bytes Tlv(std::uint8_t tag, const Bytes& value) {
  Bytes out{tag};
  const std::size_t size = value.size();
  // The shortest length form is chosen: 70 is the byte 46, 200 becomes 81 C8, and 300 becomes 82
  // 01 2C.
  if (size < 0x80) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else if (size <= 0xFF) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size & 0xFF));
  }
  Append(out, value);
  return out;
}

// A non-negative big-endian number as a DER INTEGER: no leading zero bytes,
// and one zero byte back in front when the top bit would make it negative.
Bytes UnsignedInteger(const std::uint8_t* begin, const std::uint8_t* end) {
  while (begin + 1 < end && *begin == 0) ++begin;
  Bytes value;
  // For example 00 00 85 is first cut to 85, whose top bit is set, so the element becomes 02 02 00
  // 85. An empty range encodes as zero.
  if (begin == end || (*begin & 0x80) != 0) value.push_back(0);
  value.insert(value.end(), begin, end);
  return Tlv(kInteger, value);
}

Bytes P256AlgorithmIdentifier() {
  Bytes ids = Tlv(kObjectId, kEcPublicKeyOid);
  Append(ids, Tlv(kObjectId, kP256Oid));
  return Tlv(kSequence, ids);
}

// Reads DER elements one after another from a span of bytes.
class DerReader {
 public:
  DerReader(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}
  explicit DerReader(const Bytes& bytes) : DerReader(bytes.data(), bytes.data() + bytes.size()) {}

  bool AtEnd() const { return at_ == end_; }
  std::uint8_t PeekTag() const { return AtEnd() ? 0 : *at_; }

  // The next element, which must carry `tag`; false when it does not or its
  // length runs past the end.
  bool Next(std::uint8_t tag, DerReader& contents) {
    // The reader moves only on success, so after a false return it still stands at the same
    // element.
    if (AtEnd() || *at_ != tag) return false;
    const std::uint8_t* p = at_ + 1;
    if (p == end_) return false;
    std::size_t size = *p++;
    if (size & 0x80) {
      const std::size_t count = size & 0x7F;
      // A count of 0 is the indefinite form, which DER forbids. Two length bytes reach 65535,
      // matching what Tlv can write.
      if (count == 0 || count > 2 || static_cast<std::size_t>(end_ - p) < count) return false;
      size = 0;
      for (std::size_t i = 0; i < count; ++i) size = (size << 8) | *p++;
    }
    if (static_cast<std::size_t>(end_ - p) < size) return false;
    contents = DerReader(p, p + size);
    at_ = p + size;
    return true;
  }

  // Copies the contents out, so a caller reading private key bytes has its own buffer to wipe.
  bool NextBytes(std::uint8_t tag, Bytes& value) {
    DerReader contents(nullptr, nullptr);
    if (!Next(tag, contents)) return false;
    value.assign(contents.at_, contents.end_);
    return true;
  }

  bool Equals(const Bytes& bytes) const {
    // The length is compared first because std::equal would otherwise read past the end of a
    // shorter element.
    return static_cast<std::size_t>(end_ - at_) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), at_);
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

bool ReadSmallInteger(DerReader& reader, int expected) {
  Bytes value;
  return reader.NextBytes(kInteger, value) && value.size() == 1 && value[0] == expected;
}

bool ReadP256Oid(DerReader& reader) {
  DerReader oid(nullptr, nullptr);
  return reader.Next(kObjectId, oid) && oid.Equals(kP256Oid);
}

// SEC1 ECPrivateKey: version 1, d, [0] curve, [1] public point.
std::optional<P256PrivateKey> ParseEcPrivateKey(const Bytes& der) {
  DerReader outer(der);
  DerReader fields(nullptr, nullptr);
  if (!outer.Next(kSequence, fields) || !outer.AtEnd()) return std::nullopt;
  P256PrivateKey key;
  Bytes d;
  if (!ReadSmallInteger(fields, 1) || !fields.NextBytes(kOctetString, d)) return std::nullopt;
  // RFC 5915 fixes the length at 32, but some writers drop leading zeros.
  if (d.empty() || d.size() > kP256FieldBytes) {
    Wipe(d);
    return std::nullopt;
  }
  // Restores a fixed width of 32 bytes: a 31-byte d gets one zero byte in front, keeping its
  // value.
  key.d.assign(kP256FieldBytes - d.size(), 0);
  Append(key.d, d);
  Wipe(d);
  // Both remaining fields are optional. At the end PeekTag gives 0, which matches neither tag, so
  // the key is returned with an empty point.
  if (fields.PeekTag() == kContext0) {
    DerReader parameters(nullptr, nullptr);
    if (!fields.Next(kContext0, parameters) || !ReadP256Oid(parameters)) return std::nullopt;
  }
  if (fields.PeekTag() == kContext1) {
    DerReader wrapper(nullptr, nullptr);
    Bytes bits;
    if (!fields.Next(kContext1, wrapper) || !wrapper.NextBytes(kBitString, bits)) {
      return std::nullopt;
    }
    // The bit string must hold 66 bytes: a count of unused bits, which must be 0, then the
    // uncompressed point. The count is dropped below, leaving the 65 bytes that `point` promises.
    if (bits.size() != kPointBytes + 1 || bits[0] != 0 || bits[1] != 0x04) return std::nullopt;
    key.point.assign(bits.begin() + 1, bits.end());
  }
  return key;
}

// PKCS#8 PrivateKeyInfo (or OneAsymmetricKey, version 1): the algorithm must
// be id-ecPublicKey on P-256, and the key inside is SEC1.
std::optional<P256PrivateKey> ParsePrivateKeyInfo(const Bytes& der) {
  DerReader outer(der);
  DerReader fields(nullptr, nullptr);
  if (!outer.Next(kSequence, fields) || !outer.AtEnd()) return std::nullopt;
  Bytes version;
  if (!fields.NextBytes(kInteger, version) || version.size() != 1 || version[0] > 1) {
    return std::nullopt;
  }
  DerReader algorithm(nullptr, nullptr);
  DerReader oid(nullptr, nullptr);
  // The order of these tests matters: reading the first object identifier moves `algorithm` on to
  // the second, which ReadP256Oid then takes as the curve.
  if (!fields.Next(kSequence, algorithm) || !algorithm.Next(kObjectId, oid) ||
      !oid.Equals(kEcPublicKeyOid) || !ReadP256Oid(algorithm)) {
    return std::nullopt;
  }
  Bytes inner;
  if (!fields.NextBytes(kOctetString, inner)) return std::nullopt;
  auto key = ParseEcPrivateKey(inner);
  Wipe(inner);
  return key;
}

}  // namespace

P256PrivateKey::~P256PrivateKey() {
  Wipe(d);
}

Bytes EcdsaSignatureDer(const Bytes& r_and_s) {
  if (r_and_s.size() != 2 * kP256FieldBytes) return {};
  const std::uint8_t* r = r_and_s.data();
  const std::uint8_t* s = r + kP256FieldBytes;
  // Each integer takes at most 2 + 33 bytes, so the sequence holds no more than 70 and the
  // signature is at most 72 bytes long.
  Bytes integers = UnsignedInteger(r, s);
  Append(integers, UnsignedInteger(s, s + kP256FieldBytes));
  return Tlv(kSequence, integers);
}

Bytes P256SubjectPublicKeyInfo(const Bytes& point) {
  Bytes bits{0};  // no unused bits
  Append(bits, point);
  // With a 65-byte point the algorithm takes 21 bytes and the bit string 68, giving 91 bytes with
  // the outer header.
  Bytes fields = P256AlgorithmIdentifier();
  Append(fields, Tlv(kBitString, bits));
  return Tlv(kSequence, fields);
}

Bytes P256PrivateKeyInfoDer(const P256PrivateKey& key) {
  // OpenSSL leaves the curve out of the inner key: the algorithm names it.
  Bytes ec_fields = Tlv(kInteger, {1});
  Append(ec_fields, Tlv(kOctetString, key.d));
  Bytes bits{0};
  Append(bits, key.point);
  Append(ec_fields, Tlv(kContext1, Tlv(kBitString, bits)));
  Bytes ec_private_key = Tlv(kSequence, ec_fields);
  Wipe(ec_fields);

  Bytes fields = Tlv(kInteger, {0});
  Append(fields, P256AlgorithmIdentifier());
  Bytes wrapped = Tlv(kOctetString, ec_private_key);
  Wipe(ec_private_key);
  Append(fields, wrapped);
  Wipe(wrapped);
  // For a full key the fields come to 3 + 21 + 111 = 135 bytes, so the outer length needs the form
  // 81 87 and the result has 138 bytes.
  Bytes der = Tlv(kSequence, fields);
  Wipe(fields);
  // The result still contains d, so wiping it falls to the caller.
  return der;
}

std::optional<P256PrivateKey> ParseP256PrivateKeyDer(const Bytes& der, bool pkcs8) {
  // The caller must know which form it has; a failure in one is not retried as the other.
  return pkcs8 ? ParsePrivateKeyInfo(der) : ParseEcPrivateKey(der);
}

std::string PemArmor(const std::string& label, const Bytes& der) {
  std::string base64 = Base64Encode(der);
  std::string text = "-----BEGIN " + label + "-----\n";
  // A 138-byte key gives 184 characters, hence lines of 64, 64 and 56; substr stops at the end by
  // itself.
  for (std::size_t at = 0; at < base64.size(); at += 64) {
    text += base64.substr(at, 64);
    text += '\n';
  }
  WipeSecret(base64);
  text += "-----END " + label + "-----\n";
  return text;
}

std::optional<Bytes> PemBlock(const std::string& text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const std::size_t start = text.find(begin);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t body = start + begin.size();
  // Searching from the body on ignores an END line that stands before this block.
  const std::size_t stop = text.find(end, body);
  if (stop == std::string::npos) return std::nullopt;
  std::string base64;
  for (std::size_t i = body; i < stop; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // A header line ("Proc-Type: 4,ENCRYPTED") means an encrypted block.
    if (c == ':') return std::nullopt;
    base64 += c;
  }
  // A decoding failure passes straight through as the empty result.
  auto der = Base64Decode(base64);
  WipeSecret(base64);
  return der;
}

}  // namespace versao
