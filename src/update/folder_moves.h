// The moves of one run's executables, each kept with the move that undoes
// it, in the manner of an installer's work items: a step records its way
// back as it goes, so that a step added later cannot forget its rollback.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace versao {

class FolderMoves {
 public:
  // `move` renames a name of the folder to another (the run's move, with its
  // flush and pause); `present` says whether a name is a file.
  FolderMoves(std::function<void(const std::string& from, const std::string& to)> move,
              std::function<bool(const std::string& name)> present);

  // Moves `from` to `to`. Its undoing is kept only when the file left its
  // old name for the new one: a move that did not happen has nothing to undo.
  void Move(const std::string& from, const std::string& to);

  // Undoes the kept moves, last first. Each goes back only while its old
  // name is still free and the file is still under the new one, so a name
  // taken since is never replaced. Nothing is undone twice.
  void RollBack();

  // The moves stand: what fails from now on (starting the application,
  // say) no longer takes the folder back.
  void Commit();

 private:
  struct Done {
    std::string from;
    std::string to;
  };
  std::function<void(const std::string&, const std::string&)> move_;
  std::function<bool(const std::string&)> present_;
  std::vector<Done> done_;
};

}  // namespace versao
