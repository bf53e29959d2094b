// The maker's frames against the zstd command-line tool, both ways: what the
// tool makes, zstd decodes, and what `zstd --patch-from` makes, the updater
// decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zstd_decode.h"
#include "support/noise_bytes.h"
#include "support/temp_folder.h"
#include "tool/run_program.h"
#include "tools/release/zstd_encode.h"

namespace versao {
namespace {

using testing::Changed;
using testing::NoiseBytes;
using testing::ProgramRun;
using testing::RunProgram;
using testing::TempFolder;

class ZstdCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunProgram("zstd", {"--version"}).exit_code != 0) GTEST_SKIP() << "no zstd tool";
    old_ = NoiseBytes(48 * 1024, 7);
    build_ = Changed(old_, 5000);
    folder_.Write("old", old_);
    folder_.Write("new", build_);
  }

  TempFolder folder_;
  std::string old_;
  std::string build_;
};

// The installed zstd gives back the build from the tool's patch and packed copy.
TEST_F(ZstdCli, DecodesTheToolsFrames) {
  folder_.Write("patch.zst", MakeZstdPatch(old_, build_));
  folder_.Write("packed.zst", MakeZstdPacked(build_));
  const struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"patch", {"-d", "-q", "-f", "--patch-from=" + folder_ / "old", folder_ / "patch.zst"}},
      {"packed", {"-d", "-q", "-f", folder_ / "packed.zst"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-o", folder_ / "out"});
    const ProgramRun run = RunProgram("zstd", args);
    ASSERT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_TRUE(folder_.Read("out") == build_);
  }
}

// A maker who runs zstd by hand makes frames the updater decodes.
TEST_F(ZstdCli, ItsFramesDecodeInTheUpdater) {
  const struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string reference;
  } rows[] = {
      {"patch", {"-19", "--long", "--patch-from=" + folder_ / "old"}, old_},
      {"packed", {"-19", "--long"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-q", "-f", folder_ / "new", "-o", folder_ / "frame.zst"});
    const ProgramRun run = RunProgram("zstd", args);
    ASSERT_EQ(run.exit_code, 0) << run.Both();
    std::string decoded;
    DecodeZstdFile(folder_ / "frame.zst", row.reference, build_.size(),
                   [&](const char* data, std::size_t size) { decoded.append(data, size); });
    EXPECT_TRUE(decoded == build_);
  }
}

}  // namespace
}  // namespace versao
