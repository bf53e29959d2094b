// The private key handed to publish the ways CI hands it over, without a
// key file on disk: standard input, a descriptor, an environment variable;
// and a key file others may read, refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/posix/program_input.h"
#include "tool/run_program.h"
#include "tool/server_release.h"

namespace versao {
namespace {

using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::TempFolder;

const char kPassword[] = "Maker12!";

// Each row hands the keys over in one way and expects an exit code and a message. The rows share
// one server and one release folder, and since each run is a dry run, the order of the rows should
// not matter to the server.
TEST(KeyInputTest, TakesTheKeyAsCiHandsItOver) {
  TempFolder folder;
  folder.Write("maker.pem", testing::kPkcs8KeyPem);
  folder.Write("release/kestrune.exe", "MZ current build\n");
  folder.Write("release/kestrunen.exe", "MZ new build\n");
  // The same valid key as maker.pem, so when this row is refused it is the mode, 0644 here and
  // 0640 for group.pem, that decides.
  folder.Write("open.pem", testing::kPkcs8KeyPem);
  ::chmod((folder / "open.pem").c_str(), 0644);
  folder.Write("group.pem", testing::kPkcs8KeyPem);
  ::chmod((folder / "group.pem").c_str(), 0640);
  FtpScriptServer server;
  server.SetAccount("maker", kPassword);
  testing::ServerRelease previous;
  previous.serial = 5;
  // What the server holds beforehand; both contents differ from the builds in the release folder.
  previous.files = {{"cliente/kestrune.exe", "MZ old build\n"},
                    {"cliente/kestrunen.exe", "MZ old build\n"}};
  previous.ServeFrom(server);
  // Lives to the end of the test, so the password reaches every row's child through the
  // environment and the address needs to name only the user.
  const testing::ProgramsVariable password("VERSAO_FTP_PASSWORD", kPassword);
  const std::string address =
      "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com";

  const struct Row {
    const char* name;
    // KEYFILE as the command line takes it: a path, "-" for standard input, or "env:" and a
    // variable's name.
    std::string key_file;
    // The value of --signing-key, the public half; "-" reads it from standard input, where the row
    // for it also sends a line break after the key.
    std::string signing_key;
    // The whole of standard input; when empty, the program meets the end of input at once.
    std::string input;
    // VERSAO_SIGNING_KEY for this row; nullopt leaves the environment as it is, so the row for an
    // unset variable needs it absent from the test's own environment too.
    std::optional<std::string> variable;
    int code;
    std::string said;  // on stdout when it passes, stderr otherwise
  } rows[] = {
      {"the key on standard input", "-", testing::kSigningKey, testing::kPkcs8KeyPem, std::nullopt,
       0, "ok: read 2 files and signed each with the SigningKey given"},
      {"the key on descriptor 0", "/dev/fd/0", testing::kSigningKey, testing::kPkcs8KeyPem,
       std::nullopt, 0, "ok: read 2 files and signed each with the SigningKey given"},
      {"the key in the environment", "env:VERSAO_SIGNING_KEY", testing::kSigningKey, "",
       std::string(testing::kPkcs8KeyPem), 0,
       "ok: read 2 files and signed each with the SigningKey given"},
      {"the public key on standard input", folder / "maker.pem", "-",
       std::string(testing::kSigningKey) + "\n", std::nullopt, 0,
       "ok: read 2 files and signed each with the SigningKey given"},
      {"both on standard input", "-", "-", testing::kPkcs8KeyPem, std::nullopt, 2,
       "only one of KEYFILE and --signing-key may be \"-\""},
      {"nothing on standard input", "-", testing::kSigningKey, "", std::nullopt, 3,
       "no key came on standard input"},
      {"the variable not set", "env:VERSAO_SIGNING_KEY", testing::kSigningKey, "", std::nullopt, 3,
       "VERSAO_SIGNING_KEY, which is not set"},
      {"a key file everyone may read", folder / "open.pem", testing::kSigningKey, "", std::nullopt,
       3, "may be read by other users"},
      {"a key file the group may read", folder / "group.pem", testing::kSigningKey, "",
       std::nullopt, 3, "may be read by other users"},
      {"a key file only its owner reads", folder / "maker.pem", testing::kSigningKey, "",
       std::nullopt, 0, "ok: read 2 files and signed each with the SigningKey given"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared inside the loop so that its destructor puts the variable back before the next row.
    // Otherwise the key set for the environment row would still be there for the row that expects
    // it unset.
    std::optional<testing::ProgramsVariable> variable;
    if (row.variable) variable.emplace("VERSAO_SIGNING_KEY", *row.variable);
    const ProgramRun run =
        testing::RunProgramWithInput(VERSAO_TOOL_BINARY,
                                     {"publish", "--dry-run", "--timeout", "5", "--signing-key",
                                      row.signing_key, row.key_file, folder / "release", address},
                                     row.input);
    // In this table 2 goes with arguments that contradict each other, and 3 with a key that is
    // absent or refused.
    EXPECT_EQ(run.exit_code, row.code) << run.Both();
    EXPECT_NE((row.code == 0 ? run.out : run.err).find(row.said), std::string::npos) << run.Both();
    // Holds for passing and failing rows alike: the words of the PEM header must appear on neither
    // stream, so no message may echo the key it was given.
    EXPECT_EQ(run.Both().find("PRIVATE KEY"), std::string::npos);
  }
}

}  // namespace
}  // namespace versao
