#include "platform/process.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace versao {

namespace {

class HiddenStarter : public ProcessStarter {
 public:
  bool StartHidden(const std::string& path) override {
    const std::wstring program = ToUtf16(path);
    // The wide path goes to the system as it is, so a folder named outside
    // the ANSI code page still starts. The quotes keep blanks in the path
    // from splitting the command line that the program reads as argv.
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
      return false;
    }
    // Not waited for: the handles are only closed, and the process runs on.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
};

}  // namespace

ProcessStarter& SystemProcessStarter() {
  static HiddenStarter starter;
  return starter;
}

}  // namespace versao
