#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/signature.h"

namespace versao {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A key whose point is not on the curve is no key: CNG checks the point when
// it imports the key.
TEST(P256Key, PointOffTheCurveIsRefused) {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
                    "test_key.spki.der";
  std::ifstream in(path, std::ios::binary);
  Bytes key{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(IsP256PublicKey(key));
  key.back() ^= 0x01;  // Y no longer fits X
  // Wine's CNG imports any point; no signature verifies with such a key.
  if (UnderWine()) GTEST_SKIP() << "Wine does not check the point";
  EXPECT_FALSE(IsP256PublicKey(key));
}

}  // namespace
}  // namespace versao
