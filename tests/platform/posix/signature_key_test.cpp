#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/signature.h"

namespace versao {
namespace {

// A key whose point is not on the curve is no key, whatever its form.
TEST(P256Key, PointOffTheCurveIsRefused) {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
                    "test_key.spki.der";
  std::ifstream in(path, std::ios::binary);
  Bytes key{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(IsP256PublicKey(key));
  key.back() ^= 0x01;  // Y no longer fits X
  EXPECT_FALSE(IsP256PublicKey(key));
}

}  // namespace
}  // namespace versao
