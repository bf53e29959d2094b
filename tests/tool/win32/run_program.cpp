/*
 * Runs a program as a child process and returns its exit code and captured output, and changes
 * environment variables for such runs. RunProgram quotes the arguments into one command line,
 * points the child's output at two temporary files, waits for it to end, then reads and removes
 * the files. The two environment classes change this process's own variables, which the child
 * inherits, and their destructors put the old values back. Such an object must therefore live
 * until the runs that need it are over.
 */
#include "tool/run_program.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/utf16.h"

namespace versao::testing {

namespace {

// The build tree is a Unix path when these tests run under Wine, which
// reaches the Unix root through drive Z:.
std::wstring ProgramPath(const std::string& program) {
  // For example, "/build/tool" becomes "Z:\build\tool".
  std::wstring path = ToUtf16(program);
  if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// One argument as CommandLineToArgvW splits it back.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become three
    // backslashes and the quote: two read back as one, the third makes the quote literal. Before
    // other characters the count stays.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // These stand before the closing quote; undoubled, the last would make that quote literal and
  // the argument would run on into the next.
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

// Output goes to files rather than pipes: nothing can block on a full pipe.
HANDLE Inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, without which the child could not use it.
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C runtime writes text-mode "\n" as CR LF; the tests compare lines.
std::string Slurp(const std::filesystem::path& path) {
  std::string bytes;
  {
    // The inner block closes the stream before the removal, which Windows would refuse while it is
    // open.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    bytes = read.str();
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Drops a CR only before an LF; a lone CR stays in the text.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

}  // namespace

ProgramsTemporaryFolder::ProgramsTemporaryFolder(const std::string& folder) {
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    const std::wstring wide = ToUtf16(name);
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(wide.c_str(), value, 32768);
    // A length of zero is saved as no value, and the destructor then removes the variable.
    saved_.emplace_back(name, length > 0 && length < 32768
                                  ? std::optional<std::string>(ToUtf8(std::wstring(value, length)))
                                  : std::nullopt);
    SetEnvironmentVariableW(wide.c_str(), ToUtf16(folder).c_str());
  }
}

ProgramsTemporaryFolder::~ProgramsTemporaryFolder() {
  for (const auto& [name, value] : saved_) {
    SetEnvironmentVariableW(ToUtf16(name).c_str(), value ? ToUtf16(*value).c_str() : nullptr);
  }
}

ProgramsVariable::ProgramsVariable(const std::string& name, const std::string& value)
    : name_(name) {
  wchar_t before[32768];
  const DWORD length = GetEnvironmentVariableW(ToUtf16(name).c_str(), before, 32768);
  if (length > 0 && length < 32768) saved_ = ToUtf8(std::wstring(before, length));
  SetEnvironmentVariableW(ToUtf16(name).c_str(), ToUtf16(value).c_str());
}

ProgramsVariable::~ProgramsVariable() {
  SetEnvironmentVariableW(ToUtf16(name_).c_str(), saved_ ? ToUtf16(*saved_).c_str() : nullptr);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  static int counter = 0;
  // On Windows this follows TMP and TEMP, so under a ProgramsTemporaryFolder the captures land in
  // that folder too.
  const auto temp = std::filesystem::temp_directory_path();
  // The process id separates test programs running side by side, the counter the runs within one.
  const std::string stem = "versao-tool-capture-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter++);
  const auto out_path = temp / (stem + ".out");
  const auto err_path = temp / (stem + ".err");
  // A child that reads its input finds the end at once instead of waiting for a console.
  HANDLE input = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE output = Inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE error = Inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);

  const std::wstring application = ProgramPath(program);
  std::wstring command_line = Quoted(application);
  for (const std::string& arg : args) command_line += L" " + Quoted(ToUtf16(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // A bare name is looked up in PATH, which only the command line gets.
  const bool has_folder = application.find_first_of(L"\\:") != std::wstring::npos;
  // CreateProcessW may write into the command line, so it gets the string's own buffer. The null
  // environment hands on this process's variables.
  const BOOL started =
      CreateProcessW(has_folder ? application.c_str() : nullptr, command_line.data(), nullptr,
                     nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // The child has its own copies. These were opened without delete sharing, so Slurp could not
  // remove the files while they stayed open.
  CloseHandle(input);
  CloseHandle(output);
  CloseHandle(error);
  ProgramRun run;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  run.out = Slurp(out_path);
  run.err = Slurp(err_path);
  // Added after Slurp, whose assignment would overwrite it.
  if (!started) run.err += "cannot start " + program;
  return run;
}

}  // namespace versao::testing
