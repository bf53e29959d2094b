#include "update/folder_moves.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace versao::testing {
namespace {

// A folder of names; a move to a taken name fails, as the run's does.
struct Folder {
  std::set<std::string> names;
  std::string log;
  FolderMoves moves{[this](const std::string& from, const std::string& to) {
                      log += from + ">" + to + " ";
                      if (names.count(from) == 0 || names.count(to) != 0) return;
                      names.erase(from);
                      names.insert(to);
                    },
                    [this](const std::string& name) { return names.count(name) != 0; }};
};

TEST(FolderMoves, RollBackUndoesTheMovesThatHappenedLastFirst) {
  Folder folder;
  folder.names = {"app", "new"};
  folder.moves.Move("app", "backup");
  folder.moves.Move("new", "app");
  folder.names.erase("app");  // the new build vanished under its name
  folder.log.clear();
  folder.moves.RollBack();
  EXPECT_EQ(folder.names, (std::set<std::string>{"app"}));
  EXPECT_EQ(folder.log, "backup>app ");
  folder.moves.RollBack();
  EXPECT_EQ(folder.log, "backup>app ") << "nothing is undone twice";
}

TEST(FolderMoves, NeverUndoesOverATakenNameOrAMoveThatFailed) {
  struct Row {
    const char* name;
    std::set<std::string> before;
    // What changes in the folder after the move, before the rollback.
    std::function<void(std::set<std::string>&)> after_move;
    std::set<std::string> after_rollback;
  };
  const Row rows[] = {
      // "backup" was taken: the move failed and keeps nothing to undo.
      {"move refused", {"app", "backup"}, [](auto&) {}, {"app", "backup"}},
      // The same, and the old name freed since: the backup there is not
      // the file this move was for.
      {"move refused, old name freed since",
       {"app", "backup"},
       [](auto& names) { names.erase("app"); },
       {"backup"}},
      // The old name was taken again after the move: it is not replaced.
      {"name taken since", {"app"}, [](auto& names) { names.insert("app"); }, {"app", "backup"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    folder.names = row.before;
    folder.moves.Move("app", "backup");
    row.after_move(folder.names);
    folder.log.clear();
    folder.moves.RollBack();
    EXPECT_EQ(folder.names, row.after_rollback);
    EXPECT_EQ(folder.log, "");
  }
}

TEST(FolderMoves, CommittedMovesStand) {
  Folder folder;
  folder.names = {"app", "new"};
  folder.moves.Move("app", "backup");
  folder.moves.Move("new", "app");
  folder.moves.Commit();
  folder.moves.RollBack();
  EXPECT_EQ(folder.names, (std::set<std::string>{"app", "backup"}));
}

}  // namespace
}  // namespace versao::testing
