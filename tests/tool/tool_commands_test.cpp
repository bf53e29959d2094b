// The maker's commands, run as the built versao-tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/signing.h"
#include "server/release/public_keys.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::ExpectNoPassword;
using testing::ProgramRun;
using testing::Replaced;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

const char* const kCommands[] = {"keygen", "sign",     "verify",  "check",  "protect",
                                 "doctor", "manifest", "publish", "resign", "state"};

size_t Lines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

class ToolCommands : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_ / name; }

  // keygen into `name`; the SigningKey it printed.
  std::string Keygen(const std::string& name) {
    const ProgramRun run = RunTool({"keygen", Path(name)});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    const std::string prefix = "SigningKey=";
    EXPECT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    EXPECT_EQ(Lines(run.out), 1u) << run.out;
    EXPECT_EQ(run.Both().find("PRIVATE KEY"), std::string::npos) << run.Both();
    std::string key = run.out.substr(std::min(prefix.size(), run.out.size()));
    if (!key.empty() && key.back() == '\n') key.pop_back();
    return key;
  }

  TempFolder folder_;
};

TEST_F(ToolCommands, EveryCommandExplainsItselfAndRefusesBadArguments) {
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    const ProgramRun help = RunTool({command, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: versao-tool ") + command, 0), 0u) << help.out;
    const ProgramRun bare = RunTool({command});
    EXPECT_NE(bare.exit_code, 0);
    EXPECT_EQ(bare.err.rfind(std::string("versao-tool ") + command + ": ", 0), 0u) << bare.err;
  }
}

// The "--NAME" words of `text`, in order, each once.
std::vector<std::string> OptionNames(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
      ++end;
    }
    const std::string name = text.substr(at, end - at);
    if (name != "--" && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

// Each option the usage line names has its help under "Options:", and each
// option there is in the usage line: neither is written without the other.
TEST_F(ToolCommands, EveryOptionInTheUsageHasItsHelp) {
  std::vector<const char*> commands(std::begin(kCommands), std::end(kCommands));
  commands.push_back("fetch");
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const std::string help = RunTool({command, "--help"}).out;
    const std::size_t usage_end = help.find("\n\n");
    ASSERT_NE(usage_end, std::string::npos) << help;
    const std::vector<std::string> in_usage = OptionNames(help.substr(0, usage_end));
    std::vector<std::string> in_options;
    const std::size_t options = help.find("\nOptions:\n");
    if (options != std::string::npos) {
      std::size_t line = options + 10;
      while (line < help.size()) {
        const std::size_t end = help.find('\n', line);
        if (help.compare(line, 4, "  --") == 0) {
          const std::vector<std::string> names = OptionNames(help.substr(line, end - line));
          in_options.push_back(names.front());
        }
        if (end == std::string::npos) break;
        line = end + 1;
      }
    }
    std::vector<std::string> sorted_usage = in_usage;
    std::sort(sorted_usage.begin(), sorted_usage.end());
    std::sort(in_options.begin(), in_options.end());
    EXPECT_EQ(sorted_usage, in_options) << help;
  }
}

// The version of the build, for a maker's script or a support person to
// tell which tool they run.
TEST_F(ToolCommands, SaysItsVersion) {
  const ProgramRun run = RunTool({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string("versao-tool ") + VERSAO_VERSION_TEXT + "\n");
  EXPECT_NE(RunTool({"--help"}).out.find("versao-tool --version"), std::string::npos);
}

// keygen -> sign -> verify; a changed byte, another key's signature, or a
// signature file the updater would not take, and verify says no.
TEST_F(ToolCommands, KeygenSignVerifyRoundTrip) {
  const std::string signing_key = Keygen("maker.pem");
  const std::string other_key = Keygen("other.pem");
  folder_.Write("kestrunen.exe", "MZ the new build\n");

  ProgramRun run = RunTool({"sign", Path("maker.pem"), Path("kestrunen.exe")});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_NE(run.out.find("SigningKey=" + signing_key), std::string::npos) << run.out;
  ASSERT_TRUE(folder_.Has("kestrunen.exe.sig"));

  SettingsFile settings;
  settings.signing_key = signing_key;
  folder_.Write("versao.ini", settings.Text());
  for (const std::string& key : {signing_key, "SigningKey=" + signing_key, Path("versao.ini")}) {
    SCOPED_TRACE(key);
    run = RunTool({"verify", key, Path("kestrunen.exe")});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_EQ(run.out.rfind("ok: ", 0), 0u) << run.out;
  }

  run = RunTool({"verify", other_key, Path("kestrunen.exe")});
  EXPECT_EQ(run.exit_code, 1) << run.Both();
  EXPECT_EQ(Lines(run.err), 1u) << run.err;

  folder_.Write("changed.exe", "MZ the new build\r");
  run = RunTool({"verify", signing_key, Path("changed.exe"), Path("kestrunen.exe.sig")});
  EXPECT_EQ(run.exit_code, 1) << run.Both();

  ASSERT_EQ(RunTool({"sign", Path("other.pem"), Path("changed.exe")}).exit_code, 0);
  run = RunTool({"verify", signing_key, Path("kestrunen.exe"), Path("changed.exe.sig")});
  EXPECT_EQ(run.exit_code, 1) << run.Both();

  folder_.Write("big.sig", folder_.Read("kestrunen.exe.sig") + std::string(1024, '\0'));
  run = RunTool({"verify", signing_key, Path("kestrunen.exe"), Path("big.sig")});
  EXPECT_EQ(run.exit_code, 1) << run.Both();
  EXPECT_NE(run.err.find("1024"), std::string::npos) << run.err;
}

TEST_F(ToolCommands, KeygenNeverOverwrites) {
  folder_.Write("maker.pem", "the maker's only key");
  const ProgramRun run = RunTool({"keygen", Path("maker.pem")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_EQ(folder_.Read("maker.pem"), "the maker's only key");
}

// A recovery key is a second key pair; keygen names it for its own line of
// versao.ini.
TEST_F(ToolCommands, KeygenMakesARecoveryKey) {
  const ProgramRun run = RunTool({"keygen", "--recovery", Path("recovery.pem")});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  EXPECT_EQ(run.out.rfind("RecoveryKey=", 0), 0u) << run.out;
  EXPECT_EQ(Lines(run.out), 1u) << run.out;
  EXPECT_NE(run.err.find("offline"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "RecoveryKey=" +
                         Base64Encode(PublicKeyOfPrivateKey(folder_.Read("recovery.pem"))) + "\n");
}

// Keys made by openssl, in either form it writes, sign with the tool.
TEST_F(ToolCommands, SignsWithOpensslKeys) {
  folder_.Write("kestrunen.exe", testing::kSignedText);
  for (const char* pem : {testing::kSec1KeyPem, testing::kPkcs8KeyPem}) {
    SCOPED_TRACE(pem);
    folder_.Write("maker.pem", pem);
    ProgramRun run = RunTool({"sign", Path("maker.pem"), Path("kestrunen.exe")});
    ASSERT_EQ(run.exit_code, 0) << run.Both();
    run = RunTool({"verify", testing::kSigningKey, Path("kestrunen.exe")});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
  }
  folder_.Write("maker.pem", testing::kP384KeyPem);
  const ProgramRun run = RunTool({"sign", Path("maker.pem"), Path("kestrunen.exe")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(run.err), 1u) << run.err;
}

// Each broken file reports its own problem (and every problem at once),
// never a password.
TEST_F(ToolCommands, CheckReportsEveryProblem) {
  const SettingsFile good;
  const std::string text = good.Text();
  struct Row {
    const char* name;
    std::string contents;
    std::vector<std::string> expected;
  } rows[] = {
      {"no section", Replaced(text, "[update]", "[other]"), {"não tem a seção [update]"}},
      {"host missing", Replaced(text, "ServerHost=127.0.0.1\n", ""), {"Falta a chave ServerHost"}},
      {"bad port",
       Replaced(text, "ServerPort=21", "ServerPort=70000"),
       {"A chave ServerPort", "de 1 a 65535"}},
      {"not a key",
       Replaced(text, good.signing_key, "bm90IGEga2V5"),
       {"A chave SigningKey", "não é uma chave pública ECDSA P-256"}},
      {"slot five missing",
       Replaced(text, "ServerPassword5=Senhae05;\n", ""),
       {"Falta a chave ServerPassword5"}},
      {"two at once",
       Replaced(Replaced(text, "RemoteSiteFolder=exemplo.com\n", ""), "ServerPort=21",
                "ServerPort=porta"),
       {"Falta a chave RemoteSiteFolder", "A chave ServerPort"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    folder_.Write("versao.ini", row.contents);
    const ProgramRun run = RunTool({"check", Path("versao.ini")});
    EXPECT_EQ(run.exit_code, 1);
    for (const std::string& expected : row.expected) {
      EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.rfind("problem: ", 0), 0u) << run.out;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    ExpectNoPassword(run.Both(), good);
  }
}

TEST_F(ToolCommands, CheckReportsAMissingFileAndEveryMissingSlot) {
  ProgramRun run = RunTool({"check", Path("versao.ini")});
  // A file that is not there is a local failure, its problem said all the same.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.out.find("não foi encontrado"), std::string::npos) << run.out;

  std::string text = SettingsFile().Text();
  for (int slot = 1; slot <= 8; ++slot) {
    const std::string key = "ServerPassword" + std::to_string(slot) + "=";
    const size_t at = text.find(key);
    text.erase(at, text.find('\n', at) + 1 - at);
  }
  folder_.Write("versao.ini", text);
  run = RunTool({"check", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 1);
  for (int slot = 1; slot <= 8; ++slot) {
    EXPECT_NE(run.out.find("Falta a chave ServerPassword" + std::to_string(slot)),
              std::string::npos)
        << run.out;
  }
}

// After its first line, check shows what the installation trusts and tries,
// as its versao.state and settings make it: the keys a manifest may be
// signed with, and the servers in the order an update tries them,
// ServerHost last.
TEST_F(ToolCommands, CheckShowsTheKeysTrustedAndTheServersTried) {
  const SettingsFile settings;
  const std::string signing = settings.signing_key;
  const std::string other = testing::kKey;
  const struct {
    const char* name;
    std::string extra_settings;
    std::string state;  // none when empty
    std::vector<std::string> lines;
  } rows[] = {
      {"the settings alone",
       "",
       "",
       {"trusts: key " + signing + " (SigningKey)", "tries: 1. 127.0.0.1:21 (ServerHost)"}},
      {"a RecoveryKey",
       "RecoveryKey=" + other + "\n",
       "",
       {"trusts: key " + signing + " (SigningKey)", "trusts: key " + other + " (RecoveryKey)",
        "tries: 1. 127.0.0.1:21 (ServerHost)"}},
      {"recorded keys and servers, bucket 3",
       "RecoveryKey=" + signing + "\n",
       "serial 4\nbucket 3\nkey " + other +
           "\nserver a.example.com 21\nserver b.example.com 2121\n",
       {"trusts: key " + other + " (recorded in versao.state)",
        "trusts: key " + signing + " (RecoveryKey)",
        "tries: 1. b.example.com:2121 (recorded in versao.state)",
        "tries: 2. a.example.com:21 (recorded in versao.state)",
        "tries: 3. 127.0.0.1:21 (ServerHost)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    folder.Write("versao.ini", settings.Text() + row.extra_settings);
    if (!row.state.empty()) folder.Write("versao.state", row.state);
    const ProgramRun run = RunTool({"check", folder / "versao.ini"});
    std::vector<std::string> shown;
    std::size_t start = 0;
    for (std::size_t end = run.out.find('\n'); end != std::string::npos;
         start = end + 1, end = run.out.find('\n', start)) {
      const std::string line = run.out.substr(start, end - start);
      if (line.rfind("trusts: ", 0) == 0 || line.rfind("tries: ", 0) == 0) shown.push_back(line);
    }
    EXPECT_EQ(shown, row.lines) << run.out;
    // The first line still says whether the file is fit.
    EXPECT_TRUE(run.out.rfind("ok: ", 0) == 0 || run.out.rfind("problem: ", 0) == 0) << run.out;
  }
}

// protect refuses, on every system and in the updater's words, a file the
// updater cannot read line by line, and leaves it as it was.
TEST_F(ToolCommands, ProtectRefusesWhatTheUpdaterCannotRead) {
  const std::string text = SettingsFile().Text();
  std::string utf16 = "\xFF\xFE";
  for (char c : text) utf16 += std::string{c, '\0'};
  struct Row {
    const char* name;
    std::string contents;
    std::string expected;
  } rows[] = {
      {"no [update] section", Replaced(text, "[update]", "[other]"), "não tem a seção [update]"},
      {"UTF-16", utf16, "não está codificado em UTF-8"},
      {"Latin-1", Replaced(text, "Exemplo (11)", "Jos\xE9 (11)"), "não está codificado em UTF-8"},
      {"a line without =", text + "no equals sign here\n", "não tem a forma Chave=valor"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    folder_.Write("versao.ini", row.contents);
    const ProgramRun run = RunTool({"protect", Path("versao.ini")});
    EXPECT_EQ(run.exit_code, 1) << run.Both();
    EXPECT_EQ(run.err.rfind("versao-tool protect: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(row.expected), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("ok:"), std::string::npos) << run.out;
    EXPECT_EQ(folder_.Read("versao.ini"), row.contents);
    EXPECT_FALSE(folder_.Has("versao.ini.versao-new"));
  }
}

}  // namespace
}  // namespace versao
