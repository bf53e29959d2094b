// publish --history against a scripted server: the new build's patches, from
// every kept build and from the build the server holds, and its packed copy
// go up before the manifest that lists them; frames of earlier releases go
// after it; the history folder changes only once the release is in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/sha256.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "support/noise_bytes.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/server_release.h"
#include "tools/release/build_history.h"
#include "tools/release/encoded_builds.h"

namespace versao {
namespace {

using testing::FtpRule;
using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::TempFolder;

const char kPassword[] = "Maker12!";
const char kClient[] = "exemplo.com/web/cliente/";

std::string Hex(const std::string& bytes) {
  return Sha256Hex(Sha256Of(bytes));
}

// Builds that share most of their bytes, as rebuilds do, and compress as
// code does: a part of noise, a part of repeats.
const std::string kShared = testing::NoiseBytes(60000, 11) + std::string(60000, 'x');
std::string Build(std::uint32_t seed) {
  const std::size_t at = 10000 * seed;
  return "MZ" + kShared.substr(0, at) + testing::NoiseBytes(2000, seed) + kShared.substr(at);
}
const std::string kServerBuild = Build(1);
const std::string kKeptOne = Build(2);
const std::string kKeptTwo = Build(3);
const std::string kNewBuild = Build(4);

// A frame of an earlier release, under publish's own name.
const std::string kEarlierFrame =
    "kestrunen-" + std::string(16, 'e') + "-" + std::string(16, 'b') + ".patch.zst";

using ServerFiles = std::map<std::string, std::string>;

ServerFiles Snapshot(FtpScriptServer& server) {
  ServerFiles files;
  for (const std::string& name : server.FileNames()) files[name] = *server.File(name);
  return files;
}

class PublishHistory : public ::testing::Test {
 protected:
  PublishHistory() {
    folder_.Write("maker.pem", testing::kPkcs8KeyPem);
    folder_.Write("release/kestrune.exe", kNewBuild);
    folder_.Write("release/kestrunen.exe", kNewBuild);
    previous_.serial = 5;
    previous_.files = {{"cliente/kestrune.exe", kServerBuild},
                       {"cliente/kestrunen.exe", kServerBuild}};
    server_.SetAccount("maker", kPassword);
    previous_.ServeFrom(server_);
    server_.AddFile(kClient + kEarlierFrame, "a patch to the server's build");
    // Not a name publish gives: never its to remove.
    server_.AddFile(std::string(kClient) + "kestrunen.exe.zst", "the maker's own file");
  }

  std::string History() const { return folder_ / "history"; }

  // The history folder's files with their contents.
  std::map<std::string, std::string> HistoryFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& [name, contents] : folder_.Files()) {
      if (name.rfind("history/", 0) == 0) files[name] = contents;
    }
    return files;
  }

  void Keep(std::uint64_t sequence, const std::string& build) {
    folder_.Write("history/" + KeptBuildName(sequence, Hex(build)), build);
  }

  ProgramRun Publish(std::vector<std::string> options) { return Publish(options, server_); }
  ProgramRun Publish(std::vector<std::string> options, FtpScriptServer& server) {
    std::vector<std::string> args = {"publish", "--timeout", "5", "--signing-key",
                                     testing::kSigningKey};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& arg :
         {folder_ / "maker.pem", folder_ / "release",
          "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com"}) {
      args.push_back(arg);
    }
    return RunTool(args);
  }

  // The manifest's line for the patch from `base` to `build`, as the server
  // holds that patch.
  std::string PatchLine(const std::string& build, const std::string& base) {
    const std::string name = PatchName(Hex(build), Hex(base));
    const std::optional<std::string> frame = server_.File(kClient + name);
    if (!frame) return "no " + name + " on the server";
    return "patch " + std::to_string(frame->size()) + " " + Hex(*frame) + " " + Hex(base) +
           " cliente/" + name + "\n";
  }

  std::string PackedLine(const std::string& build) {
    const std::string name = PackedName(Hex(build));
    const std::optional<std::string> frame = server_.File(kClient + name);
    if (!frame) return "no " + name + " on the server";
    return "packed " + std::to_string(frame->size()) + " " + Hex(*frame) + " cliente/" + name +
           "\n";
  }

  std::string Manifest() { return server_.File(std::string(kClient) + kManifestName).value_or(""); }

  // The kept builds' SHA-256, oldest first.
  std::vector<std::string> Kept() {
    std::vector<std::string> kept;
    for (const KeptBuild& build : BuildHistory(SystemFileSystem(), History()).Builds()) {
      kept.push_back(build.sha256);
    }
    return kept;
  }

  TempFolder folder_;
  testing::ServerRelease previous_;
  FtpScriptServer server_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// A patch from each kept build, newest first, and from the server's current
// build, then the packed copy: all stored and renamed in before the manifest
// that lists them, in the manifest's own line format; afterwards the frame
// of an earlier release goes and the new build joins the history.
TEST_F(PublishHistory, PutsPatchesAndThePackedCopyUpBeforeTheManifest) {
  Keep(1, kKeptOne);
  Keep(2, kKeptTwo);
  const ProgramRun run = Publish({"--history", History()});
  ASSERT_EQ(run.exit_code, 0) << run.Both();

  const std::string manifest = Manifest();
  const std::string frames = PatchLine(kNewBuild, kKeptTwo) + PatchLine(kNewBuild, kKeptOne) +
                             PatchLine(kNewBuild, kServerBuild) + PackedLine(kNewBuild);
  const std::size_t at = manifest.find("\npatch ");
  ASSERT_NE(at, std::string::npos) << manifest;
  EXPECT_EQ(manifest.substr(at + 1), frames);

  const std::vector<std::string> commands = server_.Commands();
  const auto first = [&](const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) - commands.begin();
  };
  const std::string patch = PatchName(Hex(kNewBuild), Hex(kServerBuild));
  const std::string packed = PackedName(Hex(kNewBuild));
  for (const std::string& frame : {patch, packed}) {
    SCOPED_TRACE(frame);
    EXPECT_LT(first("STOR " + frame + ".versao-partial.sig"),
              first("STOR release.manifest.versao-partial.sig"));
    EXPECT_LT(first("RNTO " + frame), first("RNTO release.manifest"));
  }
  EXPECT_LT(first("RNTO release.manifest.sig"), first("DELE " + kEarlierFrame));
  EXPECT_LT(first("DELE " + kEarlierFrame), static_cast<std::ptrdiff_t>(commands.size()));
  EXPECT_FALSE(server_.File(kClient + kEarlierFrame));
  EXPECT_EQ(server_.File(std::string(kClient) + "kestrunen.exe.zst"), "the maker's own file");

  // The check after the publish decodes every frame, each patch against its
  // base.
  for (const std::string& expected :
       {"ok: " + patch + " decodes with its base " + Hex(kServerBuild).substr(0, 12) +
            " into the manifest's cliente/kestrunen.exe",
        "ok: " + packed + " decodes on its own into the manifest's cliente/kestrunen.exe",
        "ok: removed \"" + std::string(kClient) + kEarlierFrame + "\"",
        std::string("ok: the release is published")}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  EXPECT_EQ(Kept(), (std::vector<std::string>{Hex(kKeptOne), Hex(kKeptTwo), Hex(kNewBuild)}));
  EXPECT_EQ(folder_.Read("history/" + KeptBuildName(3, Hex(kNewBuild))), kNewBuild);
}

// Without --history, publish makes no frame, lists none and keeps no
// history, as before.
TEST_F(PublishHistory, WithoutHistoryListsNoFrames) {
  const ProgramRun run = Publish({});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(Manifest().find("patch "), std::string::npos) << Manifest();
  EXPECT_EQ(Manifest().find("packed "), std::string::npos) << Manifest();
  EXPECT_FALSE(server_.File(kClient + PackedName(Hex(kNewBuild))));
  EXPECT_FALSE(folder_.Has("history"));
}

// With --keep 1, the build a patch started from leaves the history once a
// publish ended well, and the next release's patches no longer start from
// it: its frames go from the server. A failed publish prunes nothing.
TEST_F(PublishHistory, KeepsTheLastBuildsAndDropsFramesWhoseBaseLeft) {
  Keep(1, kKeptOne);
  Keep(2, kKeptTwo);
  {
    FtpScriptServer refusing;
    refusing.SetAccount("maker", kPassword);
    previous_.ServeFrom(refusing);
    refusing.AddRule({"RNTO", "550 Permission denied.", FtpRule::kReply});
    const auto history_before = HistoryFiles();
    const ServerFiles server_before = Snapshot(refusing);
    const ProgramRun run = Publish({"--history", History(), "--keep", "1"}, refusing);
    EXPECT_EQ(run.exit_code, 6) << run.Both();
    EXPECT_EQ(HistoryFiles(), history_before) << "a failed publish changes no history";
    EXPECT_EQ(Snapshot(refusing), server_before);
  }

  ProgramRun run = Publish({"--history", History(), "--keep", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(Kept(), std::vector<std::string>{Hex(kNewBuild)});
  EXPECT_NE(run.out.find("from the history (it keeps the last 1 builds)"), std::string::npos)
      << run.out;
  const std::string first_release = Manifest();
  EXPECT_NE(first_release.find(PatchLine(kNewBuild, kKeptOne)), std::string::npos);

  const std::string next = Build(5);
  folder_.Write("release/kestrunen.exe", next);
  run = Publish({"--history", History(), "--keep", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(Kept(), std::vector<std::string>{Hex(next)});
  std::vector<std::string> frames;
  for (const std::string& name : server_.FileNames()) {
    const std::string file = name.substr(name.rfind('/') + 1);
    if (IsEncodedBuildName(file)) frames.push_back(file);
  }
  std::sort(frames.begin(), frames.end());
  std::vector<std::string> expected = {PatchName(Hex(next), Hex(kNewBuild)), PackedName(Hex(next))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(frames, expected);
  const std::string manifest = Manifest();
  EXPECT_EQ(manifest.substr(manifest.find("\npatch ") + 1),
            PatchLine(next, kNewBuild) + PackedLine(next));
}

// A frame of an earlier release that will not go is a warning: no
// installation takes it, and the release is published.
TEST_F(PublishHistory, AFrameThatWillNotGoIsAWarning) {
  server_.AddRule({"DELE", "550 Permission denied.", FtpRule::kReply, 0, false, kEarlierFrame});
  const ProgramRun run = Publish({"--history", History()});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("warning: cannot remove \"" + std::string(kClient) + kEarlierFrame),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(server_.File(kClient + kEarlierFrame));
}

// A dry run makes the frames to show what they cost, and changes nothing on
// the server or in the history.
TEST_F(PublishHistory, DryRunShowsTheFramesAndChangesNothing) {
  Keep(1, kKeptOne);
  const auto history_before = HistoryFiles();
  const ServerFiles server_before = Snapshot(server_);
  const ProgramRun run = Publish({"--dry-run", "--history", History()});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  const std::string of = " bytes (";
  for (const std::string& expected :
       {"patch from " + Hex(kKeptOne).substr(0, 12) + " (kept build 1): ",
        "patch from " + Hex(kServerBuild).substr(0, 12) + " (the server's current build): ",
        std::string("packed copy: "), "% of " + std::to_string(kNewBuild.size()) + ")",
        "would upload the patch from " + Hex(kKeptOne).substr(0, 12),
        "would rename it to \"" + std::string(kClient) + PackedName(Hex(kNewBuild)) + "\"",
        "would remove \"" + std::string(kClient) + kEarlierFrame + "\""}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  EXPECT_EQ(Snapshot(server_), server_before);
  EXPECT_EQ(HistoryFiles(), history_before);
  for (const std::string& command : server_.Commands()) {
    for (const char* verb : {"STOR ", "DELE ", "RNFR ", "RNTO ", "MKD "}) {
      EXPECT_NE(command.rfind(verb, 0), 0u) << command;
    }
  }
}

// What cannot be a history, or a number kept, is refused before anything
// is sent.
TEST_F(PublishHistory, RefusesABadHistoryOrKeepBeforeSendingAnything) {
  folder_.Write("a file", "not a folder");
  const struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string expected;
  } rows[] = {
      {"keep 0", {"--history", History(), "--keep", "0"}, "--keep takes a number of builds from 1"},
      {"keep 101", {"--history", History(), "--keep", "101"}, "from 1 to 100"},
      {"keep a word", {"--history", History(), "--keep", "five"}, "from 1 to 100"},
      {"keep without history", {"--keep", "3"}, "--keep goes with --history DIR"},
      {"a file", {"--history", folder_ / "a file"}, "is there but is not a folder"},
      {"no parent",
       {"--history", folder_ / "no/such/folder"},
       "nor the folder it would be made in"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = Publish(row.options);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.err.rfind("versao-tool publish: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(row.expected), std::string::npos) << run.err;
  }
  EXPECT_EQ(server_.Connections(), 0);
}

}  // namespace
}  // namespace versao
