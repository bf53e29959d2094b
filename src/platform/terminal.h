// The console the maker's tool talks to: whether a stream is a terminal, a
// password typed without echo, and the environment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace versao {

enum class StandardStream { kInput, kError };

bool IsTerminal(StandardStream stream);

// The most of a typed password that is kept; the rest of the line is dropped.
inline constexpr std::size_t kMaxTypedPassword = 1024;

// Shows `prompt` on the terminal, reads one line from it with the echo off
// and gives it as UTF-8 without the line end; nothing when there is no
// terminal to read from or the input ended.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt);

// While it lives, the console shows the tool's UTF-8 output as UTF-8 (on
// Windows its output code page is otherwise the OEM one, which garbles every
// accent); the console's own code page comes back afterwards.
class Utf8ConsoleOutput {
 public:
  Utf8ConsoleOutput();
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

 private:
  [[maybe_unused]] unsigned previous_code_page_ = 0;  // only Windows has one to restore
};

// The value of an environment variable as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace versao
