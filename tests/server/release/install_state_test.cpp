#include "server/release/install_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "server/release/install_state_file.h"
#include "server/release/public_keys.h"
#include "support/temp_folder.h"

namespace versao::testing {
namespace {

const std::string kPin(64, 'c');

std::optional<std::int64_t> SerialOf(const std::optional<InstallState>& state) {
  if (!state) return std::nullopt;
  return state->serial;
}

// A state with `count` lines of `line` after its serial.
std::string Repeated(const std::string& line, std::size_t count) {
  std::string text = "serial 1\n";
  for (std::size_t i = 0; i < count; ++i) text += line;
  return text;
}

TEST(InstallStateTest, ReadsOnlyItsOneLine) {
  const struct {
    const char* text;
    std::optional<std::int64_t> serial;
  } rows[] = {
      {"serial 42\n", 42},
      {"serial 42\r\n", 42},
      {"serial 0\n", 0},
      {"serial 42", std::nullopt},
      {"serial 042\n", std::nullopt},
      {"serial -1\n", std::nullopt},
      {"Serial 4\n", std::nullopt},
      {"", std::nullopt},
      {"serial 4\nserial 5\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(SerialOf(ParseInstallState(row.text)), row.serial);
  }
  EXPECT_EQ(SerialOf(ParseInstallState(FormatInstallState(InstallState{7, {}, {}, {}}))), 7);
}

// The file is read only up to its cap; a larger one, or a folder under its
// name, counts as unreadable (serial 0) and says why.
TEST(InstallStateTest, ReadsTheFileWithinItsCap) {
  using Kind = InstallStateFile::Kind;
  TempFolder folder;
  const std::string path = folder / "versao.state";
  EXPECT_EQ(ReadInstallStateFile(path).kind, Kind::kMissing);
  folder.Write("versao.state", "serial 42\n");
  EXPECT_EQ(ReadInstallStateFile(path).kind, Kind::kRead);
  EXPECT_EQ(ReadInstallStateFile(path).state.serial, 42);
  folder.Write("versao.state", "serial 42\n" + std::string(kMaxStateBytes - 10, '\n'));
  EXPECT_EQ(ReadInstallStateFile(path).kind, Kind::kMalformed) << "at the cap it is read";
  // Sparse, far past the cap: no disk spent, and not a byte of it read (the
  // size stays under the file size limits test runs are given).
  std::error_code error;
  std::filesystem::resize_file(path, 128ull << 20, error);
  if (!error) {
    const InstallStateFile huge = ReadInstallStateFile(path);
    EXPECT_EQ(huge.kind, Kind::kTooLarge);
    EXPECT_EQ(huge.state.serial, 0);
    EXPECT_EQ(huge.Problem(), "is larger than 64 KiB");
  }
  folder.Write("versao.state", "serial 42\n" + std::string(kMaxStateBytes - 9, '\n'));
  EXPECT_EQ(ReadInstallStateFile(path).kind, Kind::kTooLarge) << "one byte past the cap";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  const InstallStateFile in_folder = ReadInstallStateFile(path);
  EXPECT_EQ(in_folder.kind, Kind::kFolder);
  EXPECT_EQ(in_folder.state.serial, 0);
  EXPECT_EQ(in_folder.Problem(), "is a folder");
}

// The state is written only by the updater and the maker's tool, so it is
// read in exactly the form they write: every other text counts as none.
TEST(InstallStateTest, ReadsTheLinesInTheirOrder) {
  const std::string key = "key " + kKey + "\n";
  const std::string server = "server ftp2.example.com 21\n";
  const InstallState full{42, 17, {kKey}, {{"ftp2.example.com", 21, {}}}};
  const struct {
    const char* name;
    std::string text;
    std::optional<InstallState> state;
  } rows[] = {
      {"what earlier updaters wrote", "serial 42\n", InstallState{42, {}, {}, {}}},
      {"every line", "serial 42\nbucket 17\n" + key + server, full},
      {"every line, CR LF",
       "serial 42\r\nbucket 17\r\nkey " + kKey + "\r\nserver ftp2.example.com 21\r\n", full},
      {"without a bucket", "serial 42\n" + key + server,
       InstallState{42, {}, {kKey}, {{"ftp2.example.com", 21, {}}}}},
      {"a bucket alone", "serial 0\nbucket 0\n", InstallState{0, 0, {}, {}}},
      {"bucket 99", "serial 1\nbucket 99\n", InstallState{1, 99, {}, {}}},
      {"keys and servers in order",
       "serial 1\n" + key + "key " + kOtherKey +
           "\nserver ftp2.example.com 21\nserver 192.0.2.7 990 sha256:" + kPin + "\n",
       InstallState{
           1, {}, {kKey, kOtherKey}, {{"ftp2.example.com", 21, {}}, {"192.0.2.7", 990, {kPin}}}}},
      {"nothing", "", std::nullopt},
      {"no LF at the end", "serial 42\nbucket 17", std::nullopt},
      {"an empty line", "serial 42\n\nbucket 17\n", std::nullopt},
      {"an empty line at the end", "serial 42\n\n", std::nullopt},
      {"the bucket first", "bucket 17\nserial 42\n", std::nullopt},
      {"no serial", "bucket 17\n" + key, std::nullopt},
      {"a key first", key + "serial 42\n", std::nullopt},
      {"a second serial", "serial 42\nbucket 17\nserial 43\n", std::nullopt},
      {"a second bucket", "serial 42\nbucket 17\nbucket 18\n", std::nullopt},
      {"a bucket after a key", "serial 42\n" + key + "bucket 17\n", std::nullopt},
      {"a key after a server", "serial 42\n" + server + key, std::nullopt},
      {"a line of another kind", "serial 42\nrollout 10\n", std::nullopt},
      {"a kind without a value", "serial 42\nbucket\n", std::nullopt},
      {"bucket 100", "serial 42\nbucket 100\n", std::nullopt},
      {"a bucket with a leading zero", "serial 42\nbucket 07\n", std::nullopt},
      {"a bucket with a sign", "serial 42\nbucket -1\n", std::nullopt},
      {"a key that is not one", "serial 42\nkey MFkw\n", std::nullopt},
      {"a server without a port", "serial 42\nserver ftp2.example.com\n", std::nullopt},
      {"a server with a bad pin", "serial 42\nserver ftp2.example.com 21 sha256:C\n", std::nullopt},
      {"a lone CR", "serial 42\rbucket 17\n", std::nullopt},
      {"a CR before CR LF", "serial 42\r\r\n", std::nullopt},
      {"17 keys", Repeated(key, 17), std::nullopt},
      {"65 servers", Repeated(server, 65), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseInstallState(row.text), row.state);
  }
  EXPECT_TRUE(ParseInstallState(Repeated(key, 16)));
  EXPECT_TRUE(ParseInstallState(Repeated(server, 64)));
}

// The writer writes the lines as the format shows them, byte for byte.
TEST(InstallStateTest, WritesTheFormat) {
  EXPECT_EQ(FormatInstallState(InstallState{42, {}, {}, {}}), "serial 42\n");
  const InstallState state{
      42, 17, {kKey, kOtherKey}, {{"ftp2.example.com", 21, {}}, {"2001:db8::7", 990, {kPin}}}};
  const std::string text = "serial 42\nbucket 17\nkey " + kKey + "\nkey " + kOtherKey +
                           "\nserver ftp2.example.com 21\nserver 2001:db8::7 990 sha256:" + kPin +
                           "\n";
  EXPECT_EQ(FormatInstallState(state), text);
  EXPECT_EQ(ParseInstallState(text), state);
}

// The largest state that accepted manifests can leave behind (every key,
// every server with the longest host name and every pin) fits under the
// file's cap, so the updater can always read back what it wrote.
TEST(InstallStateTest, TheLargestStateFitsTheCap) {
  std::string host;
  for (int label = 0; label < 4; ++label) host += (label > 0 ? "." : "") + std::string(62, 'a');
  ASSERT_EQ(host.size(), 251u);
  host += ".b";
  InstallState state{kHighestSerial, 99, {}, {}};
  state.keys.assign(kMaxManifestKeys, kKey);
  state.servers.assign(kMaxManifestServers,
                       ManifestServer{host, 65535, std::vector<std::string>(kMaxServerPins, kPin)});
  const std::string text = FormatInstallState(state);
  EXPECT_LE(text.size(), kMaxStateBytes);
  EXPECT_EQ(ParseInstallState(text), state);
}

// ReadInstallStateFile gives the whole state, not only its serial.
TEST(InstallStateTest, TheFileGivesTheWholeState) {
  TempFolder folder;
  const InstallState state{7, 3, {kKey}, {{"ftp2.example.com", 2121, {kPin}}}};
  folder.Write("versao.state", FormatInstallState(state));
  const InstallStateFile file = ReadInstallStateFile(folder / "versao.state");
  EXPECT_EQ(file.kind, InstallStateFile::Kind::kRead);
  EXPECT_EQ(file.state, state);
}
}  // namespace
}  // namespace versao::testing
