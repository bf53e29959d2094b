/*
 * Gives the commands one way to answer: help on standard output, errors on standard error, and an
 * exit code to return directly. The error functions also note their reason, cleaned for a
 * terminal, so that the JSON result line can repeat it. The path helpers keep strings in UTF-8 and
 * convert at the border to std::filesystem.
 */
#include "tools/support/command_support.h"

#include <iostream>

#include "platform/files.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "tools/support/line_output.h"

namespace versao {

bool PrintHelpIfAsked(const std::vector<std::string>& args, const CommandHelp& help) {
  // Looks at all arguments, so "sign a b --help" prints help too; a command calls this before it
  // counts them.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: versao-tool " << help.name << " " << help.usage << "\n\n" << help.text;
      if (!help.options.empty()) std::cout << "\nOptions:\n" << ToolOptionsHelp(help.options);
      return true;
    }
  }
  return false;
}

int UsageError(const CommandHelp& help, const std::string& reason) {
  NoteReason(ForTerminal(reason));
  std::cerr << "versao-tool " << help.name << ": " << ForTerminal(reason) << "\n"
            << "usage: versao-tool " << help.name << " " << help.usage << " (--help for more)\n";
  return kExitUsage;
}

int Failed(const CommandHelp& help, const std::string& reason) {
  return FailedWith(help, reason, kExitFailed);
}

int FailedWith(const CommandHelp& help, const std::string& reason, int code) {
  NoteReason(ForTerminal(OneLine(reason)));
  std::cerr << "versao-tool " << help.name << ": " << ForTerminal(OneLine(reason)) << "\n";
  return code;
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  const size_t begin = line.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  const size_t end = line.find_last_not_of(' ');
  // Worked through: "530 Login\r\n failed\r\n" becomes "530 Login   failed" here, and the loop
  // below leaves "530 Login failed".
  std::string trimmed = line.substr(begin, end - begin + 1);
  // Replies keep their line breaks, and two lines become two blanks.
  std::string single;
  for (char c : trimmed) {
    if (c == ' ' && !single.empty() && single.back() == ' ') continue;
    single += c;
  }
  return single;
}

SecretText::~SecretText() {
  WipeSecret(text);
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

std::filesystem::path PathFromUtf8(const std::string& path) {
  // A path built from char8_t is read as UTF-8 on each system; from plain char, Windows would
  // apply its own code page.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = PathFromUtf8(path).parent_path();
  // "app.exe" has no parent and gives an empty folder, so folder plus name still names the same
  // file.
  if (parent.empty()) return std::string();
  std::string folder = Utf8FromPath(parent);
  const std::string separator = PathSeparator();
  // A root such as "/" already ends in the separator and must not get a second one; "dist" becomes
  // "dist/" where that is the separator.
  if (folder.size() < separator.size() ||
      folder.compare(folder.size() - separator.size(), separator.size(), separator) != 0) {
    folder += separator;
  }
  return folder;
}

}  // namespace versao
