#include "server/release/release_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/release/install_state_file.h"
#include "support/temp_folder.h"

namespace versao::testing {
namespace {

const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

std::string Manifest(const std::string& body) {
  return "versao-release 1\nserial 42\n" + body;
}

std::string FileLine(const std::string& path, const std::string& version = "-",
                     const std::string& size = "29") {
  return "file " + size + " " + kSha + " " + version + " " + path + "\n";
}

// The reader takes exactly the lines the format allows: a manifest that
// would be taken wrongly is refused whole.
TEST(ReleaseManifestTest, TakesOnlyWellFormedManifests) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } rows[] = {
      {"the example", Manifest(FileLine("cliente/kestrunen.exe", "2.0.0.0")), true},
      {"CR LF lines", "versao-release 1\r\nserial 42\r\n" + FileLine("report/a.fr3"), true},
      {"no LF after the last line", "versao-release 1\nserial 1\nfile 0 " + kSha + " - report/a",
       true},
      {"empty lines and later kinds ignored",
       Manifest("\n\nsignature whatever\nfuture 1 2 3\n" + FileLine("report/a.fr3")), true},
      {"a path with blanks", Manifest(FileLine("report/my report.fr3")), true},
      {"the largest serial", "versao-release 1\nserial 9223372036854775807\n", true},
      {"patch and packed lines",
       Manifest("patch 10 " + kSha + " " + kOtherSha + " cliente/p.zst\npacked 9 " + kSha +
                " cliente/k.zst\n"),
       true},
      {"nothing", "", false},
      {"another first line", "versao-release 2\nserial 1\n", false},
      {"a blank after the first line", "versao-release 1 \nserial 1\n", false},
      {"a byte order mark", "\xEF\xBB\xBFversao-release 1\nserial 1\n", false},
      {"no serial", "versao-release 1\n" + FileLine("report/a"), false},
      {"serial 0", "versao-release 1\nserial 0\n", false},
      {"serial beyond 2^63-1", "versao-release 1\nserial 9223372036854775808\n", false},
      {"serial with a leading zero", "versao-release 1\nserial 042\n", false},
      {"a second serial", Manifest("serial 43\n"), false},
      {"a path twice", Manifest(FileLine("report/a") + FileLine("report/a")), false},
      {"a patch on a file's path",
       Manifest(FileLine("cliente/k") + "packed 9 " + kSha + " cliente/k\n"), false},
      {"size with a leading zero", Manifest(FileLine("report/a", "-", "029")), false},
      {"negative size", Manifest(FileLine("report/a", "-", "-1")), false},
      {"a size of minus zero", Manifest(FileLine("report/a", "-", "-0")), false},
      {"a size with a plus sign", Manifest(FileLine("report/a", "-", "+1")), false},
      {"a serial of minus zero", "versao-release 1\nserial -0\n", false},
      {"a serial with a plus sign", "versao-release 1\nserial +1\n", false},
      {"a version part of minus zero", Manifest(FileLine("report/a", "1.2.3.-0")), false},
      {"a version part with a plus sign", Manifest(FileLine("report/a", "+1.2.3.4")), false},
      {"a patch size of minus zero",
       Manifest("patch -0 " + kSha + " " + kOtherSha + " cliente/p.zst\n"), false},
      {"a packed size with a plus sign", Manifest("packed +9 " + kSha + " cliente/k.zst\n"), false},
      {"upper-case hash", Manifest("file 1 " + std::string(64, 'A') + " - report/a\n"), false},
      {"short hash", Manifest("file 1 " + std::string(63, 'a') + " - report/a\n"), false},
      {"two blanks between fields", Manifest("file  1 " + kSha + " - report/a\n"), false},
      {"a file line cut short", Manifest("file 1 " + kSha + " -\n"), false},
      {"a version of three parts", Manifest(FileLine("report/a", "1.2.3")), false},
      {"a version part too large", Manifest(FileLine("report/a", "1.2.3.65536")), false},
      {"a patch without a base", Manifest("patch 10 " + kSha + " cliente/p.zst\n"), false},
      // Lines end only at LF: a lone CR ends nothing and is refused wherever
      // it stands, so that no reader can split the signed text otherwise.
      {"lone CRs as line ends", "versao-release 1\rserial 42\rfile 29 " + kSha + " - report/a\r",
       false},
      {"a lone CR after the serial", "versao-release 1\nserial 42\r" + FileLine("report/a"), false},
      {"a lone CR in a line of a later kind", Manifest("future 1\r" + FileLine("report/a")), false},
      {"a CR before CR LF", Manifest(FileLine("report/a") + "\r\r\n"), false},
      {"a CR ending the text", Manifest(FileLine("report/a") + "\r"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why;
    const auto manifest = ParseReleaseManifest(row.text, &why);
    EXPECT_EQ(manifest.has_value(), row.valid) << why;
    if (!row.valid) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(ReleaseManifestTest, ReadsEveryField) {
  const auto manifest =
      ParseReleaseManifest(Manifest(FileLine("cliente/kestrunen.exe", "2.0.0.0", "2097152") +
                                    "patch 10 " + kSha + " " + kOtherSha + " cliente/p.zst\n"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->serial, 42);
  const ManifestFile* file = manifest->Find("cliente/kestrunen.exe");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 2097152);
  EXPECT_EQ(file->sha256, kSha);
  EXPECT_EQ(file->version, "2.0.0.0");
  EXPECT_EQ(manifest->Find("cliente/p.zst"), nullptr);
  ASSERT_EQ(manifest->patches.size(), 1u);
  EXPECT_EQ(manifest->patches[0].base_sha256, kOtherSha);
  // What the maker's tool writes reads back the same, byte for byte.
  EXPECT_EQ(ParseReleaseManifest(FormatReleaseManifest(*manifest)).has_value(), true);
  EXPECT_EQ(FormatReleaseManifest(*ParseReleaseManifest(FormatReleaseManifest(*manifest))),
            FormatReleaseManifest(*manifest));
}

// The names a release may hold are those a Windows installation can write
// under the folder they name, and no other.
TEST(ReleaseManifestTest, PathsStayInsideTheirFolder) {
  const struct {
    const char* path;
    bool valid;
  } rows[] = {
      {"report/a.fr3", true},
      {"schemas/x.xsd", true},
      {"cliente/kestrunen.exe", true},
      {"a", true},
      {"report/.hidden", true},
      {"report/CONSOLE.txt", true},
      {"", false},
      {"/report/a", false},
      {"report//a", false},
      {"report/", false},
      {"./a", false},
      {"report/../a", false},
      {"report/a.", false},
      {"report/a ", false},
      {"report\\a", false},
      {"C:a", false},
      {"report/a*", false},
      {"report/a?", false},
      {"report/\"a\"", false},
      {"report/<a>", false},
      {"report/a|b", false},
      {"report/a\tb", false},
      {"report/a\x7F", false},
      {"report/CON", false},
      {"report/nul.txt", false},
      {"report/Com1", false},
      {"report/lpt9.log", false},
      {"aux/a", false},
      {"report/CONOUT$", false},
      // Windows counts the superscript digits one to three as device numbers.
      {"report/COM\xC2\xB9", false},
      {"report/com\xC2\xB2.txt", false},
      {"report/Lpt\xC2\xB3", false},
      {"LPT\xC2\xB9.fr3", false},
      {"report/lpt\xC2\xB2 .log", false},
      {"report/COM\xC2\xB9"
       "a",
       true},
      {"report/COM\xC2\xB4", true},
      {"report/COM\xC2\xB0", true},
      {"report/COM10", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsManifestPath(row.path), row.valid);
  }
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
    EXPECT_EQ(ParseInstallState(row.text), row.serial);
  }
  EXPECT_EQ(ParseInstallState(FormatInstallState(7)), 7);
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
  EXPECT_EQ(ReadInstallStateFile(path).serial, 42);
  folder.Write("versao.state", "serial 42\n" + std::string(kMaxStateBytes - 10, '\n'));
  EXPECT_EQ(ReadInstallStateFile(path).kind, Kind::kMalformed) << "at the cap it is read";
  // Sparse, far past the cap: no disk spent, and not a byte of it read (the
  // size stays under the file size limits test runs are given).
  std::error_code error;
  std::filesystem::resize_file(path, 128ull << 20, error);
  if (!error) {
    const InstallStateFile huge = ReadInstallStateFile(path);
    EXPECT_EQ(huge.kind, Kind::kTooLarge);
    EXPECT_EQ(huge.serial, 0);
    EXPECT_EQ(huge.Problem(), "is larger than 64 KiB");
  }
  folder.Write("versao.state", "serial 42\n" + std::string(kMaxStateBytes - 9, '\n'));
  EXPECT_EQ(ReadInstallStateFile(path).kind, Kind::kTooLarge) << "one byte past the cap";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  const InstallStateFile in_folder = ReadInstallStateFile(path);
  EXPECT_EQ(in_folder.kind, Kind::kFolder);
  EXPECT_EQ(in_folder.serial, 0);
  EXPECT_EQ(in_folder.Problem(), "is a folder");
}

}  // namespace
}  // namespace versao::testing
