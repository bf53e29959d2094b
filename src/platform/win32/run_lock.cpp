#include "platform/run_lock.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/utf16.h"

namespace versao {

namespace {

class MutexLock : public RunLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}
  ~MutexLock() override {
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

// The folder's volume serial number and file index name it whatever path led
// here: another spelling, a short 8.3 name, a mapped drive or a link.
bool FolderIdentity(const std::string& folder, wchar_t* name, std::size_t size) {
  const HANDLE handle = CreateFileW(ToUtf16(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!known) return false;
  // Global: an updater started in another session (another user signed in
  // on the same computer) counts as well.
  std::swprintf(name, size, L"Global\\Versao-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  return true;
}

}  // namespace

std::unique_ptr<RunLock> TakeRunLock(const std::string& folder) {
  wchar_t name[64];
  if (!FolderIdentity(folder, name, sizeof name / sizeof name[0])) {
    return std::make_unique<MutexLock>(nullptr);
  }
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  const DWORD error = GetLastError();
  if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) return std::make_unique<MutexLock>(mutex);
  if (mutex != nullptr) CloseHandle(mutex);
  // Made by an updater of another user: its security keeps this one out,
  // which says just as well that a run is under way.
  if (mutex != nullptr || error == ERROR_ACCESS_DENIED) return nullptr;
  return std::make_unique<MutexLock>(nullptr);
}

}  // namespace versao
