// What the maker's commands share: help, usage errors, one-line failures and
// UTF-8 paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/support/tool_options.h"

namespace versao {

// Exit codes of every command, told apart so that a script or CI can act
// on why a run stopped; the README's table lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a check failed (or any other failure)
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLocal = 3;    // settings or local files
inline constexpr int kExitLogin = 4;    // the server refused the login
inline constexpr int kExitRefused = 5;  // a guard refused (downgrade, key, folder, serial, lock)
inline constexpr int kExitServer = 6;   // network or server failure
inline constexpr int kExitInterrupted = 130;  // Ctrl+C, as shells count SIGINT

struct CommandHelp {
  const char* name;              // "sign"
  const char* usage;             // "KEYFILE FILE"
  const char* text;              // what it does, lines ending in "\n"
  ToolOptionTable options = {};  // printed after `text`, under "Options:"
};

// True when the arguments ask for help ("--help" or "-h"); prints it then.
bool PrintHelpIfAsked(const std::vector<std::string>& args, const CommandHelp& help);

// "versao-tool NAME: REASON" and the usage line on stderr; kExitUsage.
int UsageError(const CommandHelp& help, const std::string& reason);

// "versao-tool NAME: REASON" on one line on stderr; kExitFailed.
int Failed(const CommandHelp& help, const std::string& reason);
// The same line, ending with `code`.
int FailedWith(const CommandHelp& help, const std::string& reason, int code);

// The text on one line: line breaks become blanks, surrounding blanks go.
std::string OneLine(const std::string& text);

// A text that holds a secret (a private key, a file of passwords); its
// bytes are wiped when it goes.
struct SecretText {
  std::string text;
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();
};

// `path` in double quotes, as the messages name files.
std::string Quoted(const std::string& path);

// Paths as the commands take them (UTF-8) and as std::filesystem holds them.
std::filesystem::path PathFromUtf8(const std::string& path);
std::string Utf8FromPath(const std::filesystem::path& path);

// The folder that holds `path`, ending in the system's separator; empty for
// a bare file name (the current folder).
std::string FolderOf(const std::string& path);

}  // namespace versao
