/*
 * Runs moves through the caller's functions and stacks the confirmed ones, which a rollback takes
 * from the top and a commit drops.
 */
#include "update/folder_moves.h"

#include <utility>

namespace versao {

FolderMoves::FolderMoves(std::function<void(const std::string&, const std::string&)> move,
                         std::function<bool(const std::string&)> present)
    : move_(std::move(move)), present_(std::move(present)) {}

void FolderMoves::Move(const std::string& from, const std::string& to) {
  move_(from, to);
  if (!present_(from) && present_(to)) done_.push_back({from, to});
}

void FolderMoves::RollBack() {
  while (!done_.empty()) {
    const Done last = std::move(done_.back());
    // Dropped before the move back, so that if move_ throws, a later RollBack goes on with the
    // earlier moves.
    done_.pop_back();
    if (!present_(last.from) && present_(last.to)) move_(last.to, last.from);
  }
}

void FolderMoves::Commit() {
  done_.clear();
}

}  // namespace versao
