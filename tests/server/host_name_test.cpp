#include "server/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace versao::testing {
namespace {

// A host is taken only in the forms every resolver reads alike; anything a
// system might read as an address of its own making, a port or a zone is
// refused.
TEST(HostNameTest, TakesPlainNamesAndLiterals) {
  const std::string label63(63, 'a');
  // 4 labels of 63 and 3 dots: 255 characters, two past the limit.
  const std::string name255 = label63 + "." + label63 + "." + label63 + "." + label63;
  const std::string name253 = name255.substr(2);
  const struct {
    std::string host;
    bool plain;
  } rows[] = {
      {"ftp.example.com", true},
      {"FTP2.Example.COM", true},
      {"localhost", true},
      {"a-b.example", true},
      {"1host.example", true},
      {"example.c0m", true},
      {label63 + ".example", true},
      {name253, true},
      {"192.0.2.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"2001:db8::1", true},
      {"::1", true},
      {"::", true},
      {"2001:db8:0:0:0:0:0:1", true},
      {"::ffff:192.0.2.1", true},
      {"64:ff9b::192.0.2.1", true},
      {"1:2:3:4:5:6:192.0.2.1", true},
      {"1:2:3:4:5:6:7::", true},
      {"", false},
      {"ftp example.com", false},
      {"ftp.example.com\t", false},
      {"ftp\x01.example", false},
      {"ftp.example.com.", false},
      {".example.com", false},
      {"ftp..example.com", false},
      {"-ftp.example", false},
      {"ftp-.example", false},
      {"ftp_1.example", false},
      {"ftp.exämple", false},
      {label63 + "a.example", false},
      {name255, false},
      {"ftp.example.com:21", false},
      {"[2001:db8::1]", false},
      {"fe80::1%eth0", false},
      {"256.0.0.1", false},
      {"192.0.2.01", false},
      {"192.0.2", false},
      {"192.0.2.1.5", false},
      {"1234", false},
      {"example.123", false},
      {"2001:db8::1::2", false},
      {":::1", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"12345::1", false},
      {"g::1", false},
      {"2001:db8:::1", false},
      {":1:2:3:4:5:6:7", false},
      {"::192.0.2.1:1", false},
      {"::256.0.0.1", false},
      {"1:2:3:4:5:6:7:192.0.2.1", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(IsPlainHost(row.host), row.plain);
  }
}

}  // namespace
}  // namespace versao::testing
