// versao-tool: the maker's companion. Each command is a row of the table
// below, with its own files (NAME_command.h/.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/secret.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "tools/commands/check_command.h"
#include "tools/commands/doctor_command.h"
#include "tools/commands/fetch_command.h"
#include "tools/commands/keygen_command.h"
#include "tools/commands/manifest_command.h"
#include "tools/commands/protect_command.h"
#include "tools/commands/publish_command.h"
#include "tools/commands/resign_command.h"
#include "tools/commands/sign_command.h"
#include "tools/commands/state_command.h"
#include "tools/commands/verify_command.h"
#include "tools/support/command_support.h"
#include "tools/support/line_output.h"

namespace versao {

namespace {

// RunTool compares `name` with the first argument, letter for letter, and passes `run` just the
// arguments after it. What `run` returns becomes the exit code of the process.
struct ToolCommand {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
  // Takes --json: its lines as JSON objects, for scripts and CI.
  bool json = false;
};

// A row without a fourth value keeps `json` false, and "--json" then reaches its command as an
// ordinary argument. PrintUsage names the commands that take --json in fixed text, so setting the
// flag on another row means changing that text too.
const ToolCommand kCommands[] = {
    {"keygen", KeygenCommand, "make a signing key and print its SigningKey= line"},
    {"sign", SignCommand, "sign a release file"},
    {"verify", VerifyCommand, "check a release file's signature as the updater does", true},
    {"manifest", ManifestCommand, "write a release folder's signed release manifest"},
    {"publish", PublishCommand, "put a release and its manifest on the server, then check it",
     true},
    {"resign", ResignCommand, "sign the live release's manifest again: a later expiry, new lines"},
    {"check", CheckCommand, "report every problem of a settings file", true},
    {"protect", ProtectCommand, "protect the passwords of a settings file"},
    {"state", StateCommand, "write the versao.state an installer ships, from the live release"},
    {"doctor", DoctorCommand, "check a server the way an update uses it", true},
    {"fetch", FetchCommand, "download one file with the updater's FTP client"},
};

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: versao-tool COMMAND [ARGUMENTS] (COMMAND --help for more)\n"
      "       versao-tool --version\n\n",
      out);
  std::fputs(
      "doctor, publish, verify and check take --json: one JSON object per line on\n"
      "standard output, {\"kind\":\"ok|warning|failed|skipped|say|progress\",\"text\":...},\n"
      "the last {\"kind\":\"result\",\"exit\":N,\"reason\":...}.\n\n",
      out);
  // The names are padded to eight columns, the length of "manifest"; a longer name would push its
  // summary out of line.
  for (const ToolCommand& command : kCommands) {
    std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
  }
}

// UTF-16 on Windows, UTF-32 elsewhere, to UTF-8.
std::string Utf8FromWide(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    char32_t c = static_cast<char32_t>(*text);
    if constexpr (sizeof(wchar_t) == 2) {
      // Reading text[1] stays inside the string, since for the last unit it is the terminating
      // zero. A pair carries ten bits in each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600.
      if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
        // The second half is used up with the first; without this step the loop would meet it
        // again as a lone half.
        ++text;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        // Half a pair without its partner is no character and has no UTF-8 form, so U+FFFD takes
        // its place.
        c = 0xFFFD;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

int RunTool(const std::vector<std::string>& args) {
  // The tool holds private keys and account passwords: no core file, and no
  // other process of the user reading its memory.
  KeepSecretsOutOfCoreDumps();
  if (args.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (args[0] == "--version") {
    std::printf("versao-tool %s\n", VERSAO_VERSION);
    return kExitOk;
  }
  for (const ToolCommand& command : kCommands) {
    if (args[0] != command.name) continue;
    std::vector<std::string> rest;
    bool json = false;
    // The flag is taken out wherever it stands and however often: "verify --json a b" and "verify
    // a b --json" both hand {a, b} to the command.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (command.json && args[i] == "--json") {
        json = true;
      } else {
        rest.push_back(args[i]);
      }
    }
    // The mode is set before the command runs, so that it holds from the command's first line.
    // NotedReason is read after `run` has returned, when the outcome is known.
    SetJsonLines(json);
    const int code = command.run(rest);
    PrintResult(code, NotedReason());
    return code;
  }
  std::fprintf(stderr, "versao-tool: unknown command \"%s\"\n", args[0].c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

// Windows builds enter at wmain (-municode), with the arguments in UTF-16;
// elsewhere main's arguments are UTF-8 already.
int RunToolWide(int argc, wchar_t** argv) {
  // A named local, so that it lives until RunTool has returned and printed everything; an unnamed
  // temporary would be gone before the first line.
  const Utf8ConsoleOutput console;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8FromWide(argv[i]));
  return RunTool(args);
}

}  // namespace versao

int main(int argc, char** argv) {
  // argv[0], the program's name, is skipped. Without further arguments the vector is empty, and
  // RunTool prints the usage on standard error.
  return versao::RunTool(std::vector<std::string>(argv + 1, argv + argc));
}

int wmain(int argc, wchar_t** argv) {
  return versao::RunToolWide(argc, argv);
}
