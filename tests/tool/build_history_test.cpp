// The maker's history folder: which names are kept builds, the order of
// publishing, the newest N kept, and a build written so that no part of one
// ever stands under a kept name.
#include "tools/release/build_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/failures.h"
#include "platform/sha256.h"
#include "support/temp_folder.h"

namespace versao {
namespace {

using testing::TempFolder;

std::string Hex(const std::string& bytes) {
  return Sha256Hex(Sha256Of(bytes));
}

const std::string kA = Hex("a");

// The system's operations, with every durable step written down in order and
// chosen renames refused.
class RecordingFiles : public FileSystem {
 public:
  std::vector<std::string> steps;  // "write NAME", "flush NAME", "move A>B", "flush folder"
  bool refuse_renames = false;

  bool IsFile(const std::string& path) override { return real_.IsFile(path); }
  bool IsFolder(const std::string& path) override { return real_.IsFolder(path); }
  bool Delete(const std::string& path) override { return real_.Delete(path); }
  bool Move(const std::string& from, const std::string& to) override {
    steps.push_back("move " + Name(from) + ">" + Name(to));
    return !refuse_renames && real_.Move(from, to);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    steps.push_back("replace " + Name(from) + ">" + Name(to));
    return !refuse_renames && real_.Replace(from, to);
  }
  bool Write(const std::string& path, const std::string& contents) override {
    steps.push_back("write " + Name(path));
    return real_.Write(path, contents);
  }
  std::int64_t OpenedSize(const std::string& path) override { return real_.OpenedSize(path); }
  void CopyExecutableMode(const std::string& from, const std::string& to) override {
    real_.CopyExecutableMode(from, to);
  }
  bool Flush(const std::string& path) override {
    steps.push_back("flush " + Name(path));
    return real_.Flush(path);
  }
  void FlushFolder(const std::string& folder) override {
    steps.push_back("flush folder");
    real_.FlushFolder(folder);
  }

 private:
  static std::string Name(const std::string& path) {
    return path.substr(path.find_last_of("/\\") + 1);
  }
  FileSystem& real_ = SystemFileSystem();
};

std::vector<std::uint64_t> Sequences(const BuildHistory& history) {
  std::vector<std::uint64_t> sequences;
  for (const KeptBuild& build : history.Builds()) sequences.push_back(build.sequence);
  return sequences;
}

TEST(BuildHistory, TakesOnlyTheNamesItGivesBuilds) {
  EXPECT_EQ(KeptBuildName(42, kA), "000042-" + kA + ".exe");
  EXPECT_EQ(KeptBuildName(1234567, kA), "1234567-" + kA + ".exe");
  struct Row {
    std::string name;
    std::uint64_t sequence;  // 0: not a kept build
  } rows[] = {
      {"000042-" + kA + ".exe", 42},
      {"7-" + kA + ".exe", 7},
      {"123456789012345678-" + kA + ".exe", 123456789012345678u},
      {"1234567890123456789-" + kA + ".exe", 1234567890123456789u},
      {"1000000000000000000-" + kA + ".exe", 1000000000000000000u},
      {"9223372036854775807-" + kA + ".exe", 9223372036854775807u},
      {"9223372036854775808-" + kA + ".exe", 0},  // beyond a signed 64-bit number
      {"99999999999999999999999-" + kA + ".exe", 0},
      {"0000042-" + kA + ".exe", 0},  // zeros publish does not write
      {"00042-" + kA + ".exe", 0},
      {"000000-" + kA + ".exe", 0},
      {"-" + kA + ".exe", 0},
      {"x1-" + kA + ".exe", 0},
      {"000001-" + kA + ".exe.versao-new", 0},  // half written
      {"000001-" + kA + ".EXE", 0},
      {"000001-" + kA.substr(1) + ".exe", 0},
      {"000001-" + kA + "0.exe", 0},
      {"000001_" + kA + ".exe", 0},
      {"000001-" + std::string(63, 'a') + "A.exe", 0},
      {"kestrunen.exe", 0},
      {"notes.txt", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<KeptBuild> build = ParseKeptBuildName(row.name);
    EXPECT_EQ(build ? build->sequence : 0u, row.sequence);
    if (build) {
      EXPECT_EQ(build->sha256, kA);
    }
  }
}

// The order is the sequence in the name, as a number; anything else in the
// folder is left alone.
TEST(BuildHistory, ListsTheBuildsInTheOrderTheyWerePublished) {
  TempFolder folder;
  BuildHistory history(SystemFileSystem(), (folder / "history"));
  EXPECT_TRUE(history.Builds().empty()) << "a folder not made yet holds none";
  EXPECT_EQ(history.Problem(), "");
  folder.Write("history/1000000-" + Hex("late") + ".exe", "late");
  folder.Write("history/000009-" + Hex("early") + ".exe", "early");
  folder.Write("history/000010-" + Hex("middle") + ".exe", "middle");
  folder.Write("history/README.txt", "the maker's notes");
  folder.Write("history/000011-" + Hex("half") + ".exe.versao-new", "ha");
  EXPECT_EQ(Sequences(history), (std::vector<std::uint64_t>{9, 10, 1000000}));
  EXPECT_EQ(history.Builds().back().sha256, Hex("late"));
  EXPECT_EQ(history.Builds().back().path,
            (folder.Path() / "history" / ("1000000-" + Hex("late") + ".exe")).string());
}

TEST(BuildHistory, SaysWhenTheFolderCannotHoldTheHistory) {
  TempFolder folder;
  folder.Write("file", "x");
  const struct Row {
    std::string folder;
    std::string expected;  // in the problem; empty: none
  } rows[] = {
      {folder / "history", ""},
      {folder.WithSeparator(), ""},
      {folder / "file", "is there but is not a folder"},
      {folder / "missing/history", "nor the folder it would be made in"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    const std::string problem = BuildHistory(SystemFileSystem(), row.folder).Problem();
    if (row.expected.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(row.expected), std::string::npos) << problem;
    }
  }
}

// A new build is written beside, flushed, renamed in and the folder flushed:
// a publish killed at any point leaves either no build or the whole one
// under its name.
TEST(BuildHistory, RecordsABuildDurablyAsTheNewest) {
  TempFolder folder;
  RecordingFiles files;
  BuildHistory history(files, folder / "history");
  const KeptBuild first = history.Record("first build", Hex("first build"));
  EXPECT_EQ(first.sequence, 1u);
  const std::string name = KeptBuildName(1, Hex("first build"));
  EXPECT_EQ(folder.Read("history/" + name), "first build");
  const std::vector<std::string> durable(files.steps.end() - 4, files.steps.end());
  EXPECT_EQ(durable, (std::vector<std::string>{
                         "write " + name + ".versao-new", "flush " + name + ".versao-new",
                         "move " + name + ".versao-new>" + name, "flush folder"}));
  folder.Write("history/000041-" + Hex("older") + ".exe", "older");
  EXPECT_EQ(history.Record("second build", Hex("second build")).sequence, 42u);
  EXPECT_EQ(Sequences(history), (std::vector<std::uint64_t>{1, 41, 42}));
}

// A planted name with a long sequence neither hides the builds written after
// it nor stops the pruning; names publish did not write are named, and the
// serial record is publish's own.
TEST(BuildHistory, NamesWhatItDidNotWriteAndKeepsCountingPastLongSequences) {
  TempFolder folder;
  BuildHistory history(SystemFileSystem(), folder / "history");
  const std::string planted = "999999999999999999-" + Hex("planted") + ".exe";
  folder.Write("history/" + planted, "planted");
  folder.Write("history/000000-" + Hex("zero") + ".exe", "zero");
  folder.Write("history/9223372036854775808-" + Hex("huge") + ".exe", "huge");
  folder.Write("history/notes.txt", "the maker's notes");
  folder.Write("history/versao-serials.txt", "6 host:21/site\n");
  EXPECT_EQ(history.Record("next", Hex("next")).sequence, 1000000000000000000u);
  EXPECT_EQ(Sequences(history),
            (std::vector<std::uint64_t>{999999999999999999u, 1000000000000000000u}));
  const BuildHistory::Pruned pruned = history.Prune(1);
  EXPECT_EQ(pruned.removed, std::vector<std::string>{planted});
  EXPECT_EQ(history.Foreign(),
            (std::vector<std::string>{"000000-" + Hex("zero") + ".exe",
                                      "9223372036854775808-" + Hex("huge") + ".exe", "notes.txt"}));
}

// At the last sequence a signed 64-bit number holds, nothing is recorded
// under a name it could not read back.
TEST(BuildHistory, RefusesToRecordPastTheLastSequence) {
  TempFolder folder;
  BuildHistory history(SystemFileSystem(), folder / "history");
  folder.Write("history/9223372036854775807-" + Hex("last") + ".exe", "last");
  EXPECT_THROW(history.Record("next", Hex("next")), Exception);
  EXPECT_EQ(Sequences(history), (std::vector<std::uint64_t>{9223372036854775807u}));
}

// Published again, a build becomes the newest without a second copy.
TEST(BuildHistory, ABuildPublishedAgainBecomesTheNewest) {
  TempFolder folder;
  BuildHistory history(SystemFileSystem(), folder / "history");
  history.Record("one", Hex("one"));
  history.Record("two", Hex("two"));
  const KeptBuild again = history.Record("one", Hex("one"));
  EXPECT_EQ(again.sequence, 3u);
  const std::vector<KeptBuild> builds = history.Builds();
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].sha256, Hex("two"));
  EXPECT_EQ(builds[1].sha256, Hex("one"));
  EXPECT_EQ(folder.Read("history/" + KeptBuildName(3, Hex("one"))), "one");
}

// A write that cannot be renamed into place fails and leaves the kept
// builds as they were, with nothing half written beside them.
TEST(BuildHistory, AFailedRecordLeavesTheHistoryAsItWas) {
  TempFolder folder;
  RecordingFiles files;
  BuildHistory history(files, folder / "history");
  history.Record("kept", Hex("kept"));
  const auto before = folder.Files();
  files.refuse_renames = true;
  EXPECT_THROW(history.Record("new", Hex("new")), Exception);
  EXPECT_EQ(folder.Files(), before);
  EXPECT_THROW(history.Record("kept", Hex("kept")), Exception) << "the rename to the new sequence";
  EXPECT_EQ(folder.Files(), before);
}

// The newest N stay; older builds and the halves a killed publish left go;
// nothing else of the folder is touched.
TEST(BuildHistory, PrunesTheOldestBeyondTheNumberKept) {
  const struct Row {
    const char* name;
    int builds;
    int keep;
    std::vector<std::uint64_t> left;
  } rows[] = {
      {"fewer than kept", 3, 5, {1, 2, 3}},
      {"as many as kept", 5, 5, {1, 2, 3, 4, 5}},
      {"two beyond", 7, 5, {3, 4, 5, 6, 7}},
      {"keep one", 4, 1, {4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    BuildHistory history(SystemFileSystem(), folder / "history");
    for (int at = 1; at <= row.builds; ++at) {
      const std::string build = "build " + std::to_string(at);
      history.Record(build, Hex(build));
    }
    folder.Write("history/notes.txt", "the maker's");
    folder.Write("history/" + KeptBuildName(99, Hex("half")) + ".versao-new", "half");
    const BuildHistory::Pruned pruned = history.Prune(row.keep);
    EXPECT_EQ(Sequences(history), row.left);
    EXPECT_TRUE(pruned.problems.empty());
    EXPECT_EQ(pruned.removed.size(), row.builds - row.left.size() + 1);
    EXPECT_TRUE(folder.Has("history/notes.txt"));
    EXPECT_FALSE(folder.Has("history/" + KeptBuildName(99, Hex("half")) + ".versao-new"));
  }
}

// A kept file whose bytes are not the build its name says is no base.
TEST(BuildHistory, ReadsABuildOnlyWhenItIsTheOneItsNameSays) {
  TempFolder folder;
  BuildHistory history(SystemFileSystem(), folder / "history");
  history.Record("good", Hex("good"));
  folder.Write("history/" + KeptBuildName(2, Hex("damaged")), "damaged, but not those bytes");
  const std::vector<KeptBuild> builds = history.Builds();
  ASSERT_EQ(builds.size(), 2u);
  std::string problem;
  EXPECT_EQ(history.Read(builds[0], problem), "good");
  EXPECT_FALSE(history.Read(builds[1], problem));
  EXPECT_NE(problem.find("holds other bytes than its name says"), std::string::npos) << problem;
}

}  // namespace
}  // namespace versao
