#include "platform/run_lock.h"

#include <gtest/gtest.h>

#include "platform/scratch_folder.h"

namespace versao {
namespace {

// One holder per folder at a time; other folders are free, and the lock is
// free again once its holder lets it go.
TEST(RunLockTest, OneHolderPerFolder) {
  testing::ScratchFolder one;
  testing::ScratchFolder other;
  one.MakeFolder("sub");
  auto first = TakeRunLock(one / "");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TakeRunLock(one / ""), nullptr);
  EXPECT_EQ(TakeRunLock(one / "sub/../"), nullptr) << "another path to the same folder";
  EXPECT_NE(TakeRunLock(other / ""), nullptr);
  EXPECT_NE(TakeRunLock(one / "sub"), nullptr);
  first.reset();
  EXPECT_NE(TakeRunLock(one / ""), nullptr);
}

}  // namespace
}  // namespace versao
