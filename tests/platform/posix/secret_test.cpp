#include "platform/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Done in a child of its own, since a process cannot take either back. Each
// half alone leaves a way out: a core limit of 0 does not stop a core
// handler behind a pipe, and a dumpable process lets every other process of
// the user read its memory through ptrace or /proc/PID/mem.
TEST(PosixSecret, KeepSecretsOutOfCoreDumpsSetsTheLimitAndTheFlag) {
  enum Flaw { kDumpableBefore = 1, kSoftLimit = 2, kHardLimit = 4, kDumpable = 8 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only what is safe in the child of a process with threads.
    int flaws = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? 0 : kDumpableBefore;
    KeepSecretsOutOfCoreDumps();
    rlimit core{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(RLIMIT_CORE, &core);
    if (core.rlim_cur != 0) flaws |= kSoftLimit;
    if (core.rlim_max != 0) flaws |= kHardLimit;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) flaws |= kDumpable;
    ::_exit(flaws);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int flaws = WEXITSTATUS(status);
  EXPECT_FALSE(flaws & kDumpableBefore) << "the child was not dumpable to begin with";
  EXPECT_FALSE(flaws & kSoftLimit) << "the core limit is not 0";
  EXPECT_FALSE(flaws & kHardLimit) << "the core limit's maximum is not 0";
  EXPECT_FALSE(flaws & kDumpable) << "the process is still dumpable";
}

}  // namespace
}  // namespace versao
