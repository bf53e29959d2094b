// The new build by a patch against the installed build or by a packed copy:
// the first way that works is taken, every failure falls through to the
// next, and the plain download always remains.
#include <gtest/gtest.h>

#include <functional>

#include "platform/sha256.h"
#include "support/noise_bytes.h"
#include "tools/release/zstd_encode.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

// Builds of a few KiB that differ in a few places, as rebuilds do.
const std::string kInstalled = NoiseBytes(6000, 1);
const std::string kNewBuild = [] {
  std::string build = kInstalled;
  build.replace(1000, 40, std::string(40, 'n'));
  build += "new code";
  return build;
}();
const std::string kServerCopy = "server copy";

const char kPatch[] = "kestrunen.exe.patch.zst";
const char kPacked[] = "kestrunen.exe.zst";

std::string Hex(const std::string& bytes) {
  return Sha256Hex(Sha256Of(bytes));
}

// A release whose manifest lists a patch from the installed build and a
// packed copy beside the plain new build.
void PublishWays(UpdateFixture& f, const std::string& patch, const std::string& packed) {
  f.folder.Write("kestrune.exe", kInstalled);
  f.Publish(kServerCopy, kNewBuild);
  f.server.AddFile(kPatch, patch);
  f.server.AddFile(kPacked, packed);
  f.release.patches = {{static_cast<std::int64_t>(patch.size()), Hex(patch), Hex(kInstalled),
                        std::string("cliente/") + kPatch}};
  f.release.packed = {
      {static_cast<std::int64_t>(packed.size()), Hex(packed), std::string("cliente/") + kPacked}};
}

std::vector<std::string> Fetched(UpdateFixture& f) {
  f.ftp.Disconnect();
  std::vector<std::string> names;
  for (const std::string& command : f.server.Commands()) {
    if (command.rfind("RETR ", 0) == 0 && command.find("release.manifest") == std::string::npos &&
        command != "RETR kestrune.exe") {
      names.push_back(command.substr(5));
    }
  }
  return names;
}

struct WayRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  Texts fetched;  // the downloads of the new build's ways, in order
};

TEST(SmallerWays, TakesTheFirstWayThatWorks) {
  const std::string patch = MakeZstdPatch(kInstalled, kNewBuild);
  const std::string packed = MakeZstdPacked(kNewBuild);
  const WayRow rows[] = {
      {"the patch", [&](UpdateFixture& f) { PublishWays(f, patch, packed); }, {kPatch}},
      {"patch missing: packed",
       [&](UpdateFixture& f) {
         PublishWays(f, patch, packed);
         // After the server copy's and the new build's own.
         f.server.AddRule({"SIZE", "550 No such file.", FtpRule::kReply, 3});
       },
       {kPacked}},
      {"patch cut off: packed",
       [&](UpdateFixture& f) {
         PublishWays(f, patch, packed);
         f.server.AddFile(kPatch, patch.substr(0, patch.size() / 2));
       },
       {kPatch, kPacked}},
      // The very patch, of its listed size, that would decode into the
      // build: only the hash check, before decoding, refuses it.
      {"patch with another hash: packed",
       [&](UpdateFixture& f) {
         PublishWays(f, patch, packed);
         f.release.patches[0].sha256 = Hex(patch + "another");
       },
       {kPatch, kPacked}},
      // Listed with its own hash, so only the decoder can refuse it.
      {"patch that does not decode: packed",
       [&](UpdateFixture& f) {
         const std::string garbage(patch.size(), 'g');
         PublishWays(f, garbage, packed);
       },
       {kPatch, kPacked}},
      {"patch and packed broken: plain",
       [&](UpdateFixture& f) {
         PublishWays(f, patch, packed);
         f.server.AddFile(kPatch, "x");
         f.server.AddFile(kPacked, "y");
       },
       {kPatch, kPacked, "kestrunen.exe"}},
      {"a patch from another base is never used",
       [&](UpdateFixture& f) {
         PublishWays(f, MakeZstdPatch(kServerCopy + kInstalled, kNewBuild), packed);
         f.release.patches[0].base_sha256 = Hex(kServerCopy + kInstalled);
       },
       {kPacked}},
      // Decodes (with its own reference) into more than the release lists.
      {"output beyond the listed size: plain",
       [&](UpdateFixture& f) {
         PublishWays(f, patch, MakeZstdPacked(kNewBuild + "more"));
         f.release.patches.clear();
       },
       {kPacked, "kestrunen.exe"}},
  };
  for (const WayRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    row.arrange(f);
    f.Run();
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.shell.boxes, Texts{});
    EXPECT_EQ(f.folder.Read("kestrune.exe"), kNewBuild);
    EXPECT_EQ(f.starter.started, Texts{kNewBuild});
    EXPECT_FALSE(f.folder.Has(kPacked)) << "the frame is never left behind";
    EXPECT_EQ(Fetched(f), row.fetched);
  }
}

// The bar follows the bytes of the way taken: the patch's, not the build's.
TEST(SmallerWays, TheBarFollowsTheWayTaken) {
  UpdateFixture f;
  const std::string patch = MakeZstdPatch(kInstalled, kNewBuild);
  PublishWays(f, patch, MakeZstdPacked(kNewBuild));
  f.Run();
  EXPECT_EQ(f.shell.bar.Max(), static_cast<std::int32_t>(patch.size()));
  EXPECT_EQ(f.starter.started, Texts{kNewBuild});
}

}  // namespace
}  // namespace versao::testing
