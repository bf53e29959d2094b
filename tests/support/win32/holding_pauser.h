// Holds a file open without sharing, as a virus scanner reading a fresh
// executable does, and lets it go at a chosen pause of the file operations'
// waits for held files; so those waits cost no real time in the tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/pause.h"
#include "platform/win32/utf16.h"

namespace versao::testing {

class HoldingPauser : public Pauser {
 public:
  // `release_at_pause` counts from 1; 0 holds until Release().
  HoldingPauser(const std::string& path, int release_at_pause) : release_at_(release_at_pause) {
    held_ = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~HoldingPauser() override { Release(); }
  HoldingPauser(const HoldingPauser&) = delete;
  HoldingPauser& operator=(const HoldingPauser&) = delete;

  bool Holding() const { return held_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }
  void Pause(int milliseconds) override {
    pauses.push_back(milliseconds);
    if (static_cast<int>(pauses.size()) == release_at_) Release();
  }

  std::vector<int> pauses;

 private:
  HANDLE held_;
  int release_at_;
};

}  // namespace versao::testing
