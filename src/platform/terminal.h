// The console the maker's tool talks to: whether a stream is a terminal, a
// password typed without echo, and the environment.
#pragma once

#include <optional>
#include <string>

namespace versao {

enum class StandardStream { kInput, kError };

bool IsTerminal(StandardStream stream);

// Shows `prompt` on the terminal, reads one line from it with the echo off
// and gives it as UTF-8 without the line end; nothing when there is no
// terminal to read from or the input ended.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt);

// The value of an environment variable as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

}  // namespace versao
