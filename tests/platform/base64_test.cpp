#include "platform/base64.h"

#include <gtest/gtest.h>

namespace versao {
namespace {

using ByteList = std::vector<std::uint8_t>;

TEST(Base64, KnownTextsBothWays) {
  // RFC 4648, section 10.
  struct Row {
    std::string bytes;
    std::string text;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="},
              {"fooba", "Zm9vYmE="},
              {"foobar", "Zm9vYmFy"},
              {"\xfb\xff\xbf", "+/+/"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ByteList bytes(row.bytes.begin(), row.bytes.end());
    EXPECT_EQ(Base64Encode(bytes), row.text);
    EXPECT_EQ(Base64Decode(row.text), bytes);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  ByteList bytes;
  for (int length = 0; length < 300; ++length) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << "length " << length;
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
  }
}

// Damaged values must not decode to some other bytes.
TEST(Base64, RefusesAnythingButThePaddedForm) {
  for (const char* text : {
           "Zg",        // padding left out
           "Zg=",       // padding cut short
           "Zm9",       // length not a multiple of four
           "Zg==Zg==",  // padding inside
           "Z===",      // too much padding
           "====",      // padding only
           "Zm 9v",     // a blank
           "Zm9v\n",    // a line break
           "Zm9-",      // the URL-safe alphabet
           "Zm9_",      //
           "Zh==",      // unused bits set
           "Zm9=",      // unused bits set
           "Zm=v",      // padding before a digit
           "Z\x80==",   // a byte outside ASCII
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Base64Decode(text).has_value());
  }
}

}  // namespace
}  // namespace versao
