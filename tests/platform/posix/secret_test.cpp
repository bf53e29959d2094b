#include "platform/secret.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/scratch_folder.h"

namespace versao {
namespace {

// Only clear passwords exist here; a protected one is of no use.
TEST(PosixSecret, ClearValuesOnly) {
  EXPECT_FALSE(PasswordsCanBeProtected());
  EXPECT_EQ(UnprotectPassword("Senha3#;="), "Senha3#;=");
  EXPECT_EQ(UnprotectPassword(""), "");
  EXPECT_EQ(UnprotectPassword("dpapi"), "dpapi");
  EXPECT_FALSE(UnprotectPassword("dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+s=").has_value());
  EXPECT_FALSE(UnprotectPassword("dpapi:").has_value());
  EXPECT_FALSE(ProtectPassword("Senha").has_value());
}

TEST(PosixSecret, ReadableByOthersLooksAtGroupAndOtherReadBits) {
  testing::ScratchFolder folder;
  folder.Write("versao.ini", "[update]\n");
  const std::string path = folder / "versao.ini";
  struct Row {
    mode_t mode;
    bool readable;
  } rows[] = {{0600, false}, {0400, false}, {0620, false}, {0602, false},
              {0640, true},  {0604, true},  {0644, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ::chmod(path.c_str(), row.mode);
    EXPECT_EQ(ReadableByOthers(path), row.readable);
  }
  EXPECT_FALSE(ReadableByOthers(folder / "missing.ini"));
}

}  // namespace
}  // namespace versao
