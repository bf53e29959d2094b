#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace versao {

bool IsTerminal(StandardStream stream) {
  return ::isatty(stream == StandardStream::kInput ? STDIN_FILENO : STDERR_FILENO) != 0;
}

// Terminals here take the locale's encoding, UTF-8 in practice: nothing to do.
Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios saved;
  const bool have_saved = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (have_saved) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // One buffer, never grown: a reallocation would leave the first part of
  // the password behind in freed memory. What goes beyond it is dropped.
  std::string line;
  line.reserve(kMaxTypedPassword);
  bool ended = false;
  for (;;) {
    char c;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got <= 0) {
      ended = line.empty();
      break;
    }
    if (c == '\n') break;
    if (line.size() < kMaxTypedPassword) line += c;
  }
  if (have_saved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (ended) return std::nullopt;
  return line;
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace versao
