// One update at a time per installation folder: a second updater started in
// the same folder (a double click, the application starting it twice) must
// neither race the first one's moves nor tell the user that an update failed.
#pragma once

#include <memory>
#include <string>

namespace versao {

class RunLock {
 public:
  virtual ~RunLock() = default;
};

// Takes the folder's lock for as long as the returned object lives; nothing
// when another process holds it. Windows: a named mutex derived from the
// folder's identity on its volume; elsewhere an advisory lock on the folder.
// When the folder cannot be looked at, the lock is granted: the run then
// meets the same trouble and says so.
std::unique_ptr<RunLock> TakeRunLock(const std::string& folder);

}  // namespace versao
