/*
 * These tests hold the release manifest's reader, its writer and its path check to one strict text
 * format. Three of them are tables: each row is one small text or path with the verdict it must
 * get, and refused rows mostly differ from a good one by a single fault. Two more parse a good
 * manifest, check the fields it yields, then write it out again and compare bytes, so reader and
 * writer cannot drift apart unnoticed. The helpers build the texts from a fixed head and default
 * file lines, so that a row shows only what it is about. No test leaves state for another.
 */
#include "server/release/release_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/release/public_keys.h"

namespace versao::testing {
namespace {

// 64 lower-case hex digits, the only form a hash field may have: the rows below refuse 63 digits
// and upper case. Using a different letter for each constant makes a mix-up of two fields show up
// as a wrong value.
const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

// The second key with a compressed point: a P-256 key, but not in the form
// SigningKey takes.
const std::string kCompressedKey =
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACXXfjEL5t0Re5W9ydfqvO6v4WLUJsLvolkhxedtFiwiY=";
// Pins have the same 64-digit form as hashes but stand in server lines behind a "sha256:" prefix.
// The two differ so that the order of several pins can be checked.
const std::string kPin(64, 'c');
const std::string kOtherPin(64, 'd');

std::string Manifest(const std::string& body) {
  return "versao-release 1\nserial 42\n" + body;
}

// The fields are strings, not numbers, so that a row can pass a malformed one such as "029" or
// "-0". A version of "-" stands for a file that has none.
std::string FileLine(const std::string& path, const std::string& version = "-",
                     const std::string& size = "29") {
  // The path comes last, after fields parted by exactly one blank, which is why a path may itself
  // hold blanks, as in "report/my report.fr3".
  return "file " + size + " " + kSha + " " + version + " " + path + "\n";
}

// The reader takes exactly the lines the format allows: a manifest that
// would be taken wrongly is refused whole.
TEST(ReleaseManifestTest, TakesOnlyWellFormedManifests) {
  // Several rows stand in pairs around a limit. Serial 9223372036854775807 is 2^63-1, the largest
  // signed 64-bit value, and one more is refused. A sign is refused even on zero: "-0" would read
  // as the number 0, so a check of the range alone would let it through. A path must be unique
  // across kinds too, which is why a packed line may not reuse a file line's path. The last line
  // may lack its LF, but a CR left at the end is refused.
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
  // The checks on a row do not stop the loop, so one run shows every row that fails, each under
  // its name.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why;
    const auto manifest = ParseReleaseManifest(row.text, &why);
    EXPECT_EQ(manifest.has_value(), row.valid) << why;
    // A refusal must say why. Here any reason will do; the steering lines below also have to name
    // the line.
    if (!row.valid) {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(ReleaseManifestTest, ReadsEveryField) {
  const auto manifest =
      ParseReleaseManifest(Manifest(FileLine("cliente/kestrunen.exe", "2.0.0.0", "2097152") +
                                    "patch 10 " + kSha + " " + kOtherSha + " cliente/p.zst\n"));
  // The checks below dereference the result, so the test has to stop here if parsing failed.
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->serial, 42);
  const ManifestFile* file = manifest->Find("cliente/kestrunen.exe");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 2097152);
  EXPECT_EQ(file->sha256, kSha);
  EXPECT_EQ(file->version, "2.0.0.0");
  // The patch was read, as the next check shows, but Find looks only among the file lines, so a
  // patch's path gives null.
  EXPECT_EQ(manifest->Find("cliente/p.zst"), nullptr);
  ASSERT_EQ(manifest->patches.size(), 1u);
  // A patch line holds two hashes: first that of the patch line's own entry, then that of its
  // base. Swapping them would give kSha here.
  EXPECT_EQ(manifest->patches[0].base_sha256, kOtherSha);
  // What the maker's tool writes reads back the same, byte for byte.
  EXPECT_EQ(ParseReleaseManifest(FormatReleaseManifest(*manifest)).has_value(), true);
  EXPECT_EQ(FormatReleaseManifest(*ParseReleaseManifest(FormatReleaseManifest(*manifest))),
            FormatReleaseManifest(*manifest));
}

// The lines that steer an installation are read as strictly as the file
// lines: a malformed one, a second one of a kind that appears once, or one
// beyond its kind's bound refuses the whole manifest.
TEST(ReleaseManifestTest, TakesOnlyWellFormedSteeringLines) {
  // The leading blank is part of the pin, so it can be put straight after the port and repeated.
  const std::string pin = " sha256:" + kPin;
  std::string sixteen_keys;
  // The same key 16 times over: repeats are accepted, and the bound counts lines, not distinct
  // keys. The same holds for the servers and pins below.
  for (int i = 0; i < 16; ++i) sixteen_keys += "key " + kKey + "\n";
  std::string sixty_four_servers;
  for (int i = 0; i < 64; ++i) sixty_four_servers += "server ftp.example.com 21\n";
  std::string eight_pins;
  for (int i = 0; i < 8; ++i) eight_pins += pin;
  // Most bad rows keep everything else right, so that only the named fault can refuse them. The
  // pin with colons is still 64 characters long: "cc:" and 61 more. Cutting 4 characters off the
  // key's front removes 3 whole bytes, which leaves good base64 that is no longer a key. A kind
  // counts only as a whole, exactly spelt word: "Rollout 0" is ignored like any later kind, while
  // "rollout 0" refuses the manifest.
  const struct {
    const char* name;
    std::string body;
    bool valid;
  } rows[] = {
      {"a key", "key " + kKey + "\n", true},
      {"two keys", "key " + kKey + "\nkey " + kOtherKey + "\n", true},
      {"16 keys", sixteen_keys, true},
      {"a server", "server ftp2.example.com 21\n", true},
      {"a server by IPv4", "server 192.0.2.7 2121\n", true},
      {"a server by IPv6", "server 2001:db8::7 21\n", true},
      {"a server with a pin", "server ftp2.example.com 21" + pin + "\n", true},
      {"a server with 8 pins", "server ftp2.example.com 21" + eight_pins + "\n", true},
      {"64 servers", sixty_four_servers, true},
      {"the highest port", "server ftp.example.com 65535\n", true},
      {"expires", "expires 2027-03-31T00:00:00Z\n", true},
      {"allow-older-build", "allow-older-build\n", true},
      {"rollout 1", "rollout 1\n", true},
      {"rollout 100", "rollout 100\n", true},
      {"every kind, in another order",
       "rollout 10\nallow-older-build\nexpires 2027-03-31T00:00:00Z\nserver ftp.example.com "
       "21\nkey " +
           kKey + "\n",
       true},
      {"kinds that only look like them", "keys x\nserver-2 x\nRollout 0\nallow-older\n", true},
      {"a key line without a key", "key\n", false},
      {"an empty key", "key \n", false},
      {"a key that is not base64", "key not-a-key!\n", false},
      {"a key with a blank after it", "key " + kKey + " \n", false},
      {"a key without its padding", "key " + kKey.substr(0, kKey.size() - 2) + "\n", false},
      {"a key with a compressed point", "key " + kCompressedKey + "\n", false},
      {"base64 of other bytes", "key " + kKey.substr(4) + "\n", false},
      {"17 keys", sixteen_keys + "key " + kKey + "\n", false},
      {"a server line without fields", "server\n", false},
      {"a server without a port", "server ftp.example.com\n", false},
      {"a server with two blanks", "server ftp.example.com  21\n", false},
      {"a server line ending in a blank", "server ftp.example.com 21 \n", false},
      {"a host with a port", "server ftp.example.com:21 21\n", false},
      {"a host in brackets", "server [2001:db8::7] 21\n", false},
      {"a host with a control character", "server ftp\x01.example.com 21\n", false},
      {"port 0", "server ftp.example.com 0\n", false},
      {"port 65536", "server ftp.example.com 65536\n", false},
      {"a port with a leading zero", "server ftp.example.com 021\n", false},
      {"a port with a sign", "server ftp.example.com +21\n", false},
      {"a name for a port", "server ftp.example.com ftp\n", false},
      {"a pin in upper case", "server ftp.example.com 21 sha256:" + std::string(64, 'C') + "\n",
       false},
      {"a pin with colons", "server ftp.example.com 21 sha256:cc:" + kPin.substr(3) + "\n", false},
      {"a pin without its prefix", "server ftp.example.com 21 " + kPin + "\n", false},
      {"a short pin", "server ftp.example.com 21 sha256:" + kPin.substr(1) + "\n", false},
      {"9 pins", "server ftp2.example.com 21" + eight_pins + pin + "\n", false},
      {"65 servers", sixty_four_servers + "server ftp.example.com 21\n", false},
      {"expires without a time", "expires\n", false},
      {"expires as a date", "expires 2027-03-31\n", false},
      {"expires in another zone", "expires 2027-03-31T00:00:00+01:00\n", false},
      {"expires on 30 February", "expires 2027-02-30T00:00:00Z\n", false},
      {"a second expires", "expires 2027-03-31T00:00:00Z\nexpires 2027-03-31T00:00:00Z\n", false},
      {"allow-older-build with a value", "allow-older-build yes\n", false},
      {"allow-older-build with a blank", "allow-older-build \n", false},
      {"a second allow-older-build", "allow-older-build\nallow-older-build\n", false},
      {"rollout 0", "rollout 0\n", false},
      {"rollout 101", "rollout 101\n", false},
      {"rollout with a leading zero", "rollout 010\n", false},
      {"rollout as a share", "rollout 10%\n", false},
      {"rollout without a number", "rollout\n", false},
      {"a second rollout", "rollout 10\nrollout 10\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why;
    // A good file line follows each body, so an accepted row also shows that reading goes on after
    // the steering lines. It needs the body to end in LF, or the two would run together.
    const auto manifest = ParseReleaseManifest(Manifest(row.body + FileLine("report/a")), &why);
    EXPECT_EQ(manifest.has_value(), row.valid) << why;
    if (!row.valid) {
      EXPECT_TRUE(why.starts_with("line ")) << why;
    }
  }
}

TEST(ReleaseManifestTest, ReadsAndWritesTheSteeringLines) {
  // The reader takes these kinds in any order, but the writer has just one. The text must stand in
  // that order for the byte comparison below to hold.
  const std::string text = "versao-release 1\nserial 42\nkey " + kKey + "\nkey " + kOtherKey +
                           "\nserver ftp2.example.com 21\nserver 2001:db8::7 990 sha256:" + kPin +
                           " sha256:" + kOtherPin +
                           "\nexpires 2027-03-31T00:00:00Z\nallow-older-build\nrollout 10\n" +
                           FileLine("report/a");
  const auto manifest = ParseReleaseManifest(text);
  ASSERT_TRUE(manifest);
  // Keys, servers and pins keep the order of their lines.
  EXPECT_EQ(manifest->keys, (std::vector<std::string>{kKey, kOtherKey}));
  ASSERT_EQ(manifest->servers.size(), 2u);
  EXPECT_EQ(manifest->servers[0], (ManifestServer{"ftp2.example.com", 21, {}}));
  // The pins are kept without their "sha256:" prefix; the writer puts it back.
  EXPECT_EQ(manifest->servers[1], (ManifestServer{"2001:db8::7", 990, {kPin, kOtherPin}}));
  // Seconds since 1970 in UTC: 20908 days up to 31 March 2027, times 86400.
  EXPECT_EQ(manifest->expires, 1806451200);
  EXPECT_TRUE(manifest->allow_older_build);
  EXPECT_EQ(manifest->rollout, 10);
  // Written in the order of the format, it is the same text.
  EXPECT_EQ(FormatReleaseManifest(*manifest), text);

  // A manifest without them has none, and writes none.
  const auto plain = ParseReleaseManifest(Manifest(FileLine("report/a")));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->keys.empty());
  EXPECT_TRUE(plain->servers.empty());
  // Expiry and rollout are empty when their line is missing, which differs from holding a zero.
  EXPECT_FALSE(plain->expires);
  EXPECT_FALSE(plain->allow_older_build);
  EXPECT_FALSE(plain->rollout);
  EXPECT_EQ(FormatReleaseManifest(*plain), Manifest(FileLine("report/a")));
}

// The names a release may hold are those a Windows installation can write
// under the folder they name, and no other.
TEST(ReleaseManifestTest, PathsStayInsideTheirFolder) {
  // Device names are refused in any case, as a folder, and with an extension or a blank after
  // them, but only as the whole stem: "CONSOLE" and "COM10" pass. A dot or blank at the end is
  // refused because Windows drops it, so two paths could name one file. The bytes C2 B0 and C2 B4
  // are other characters near the superscript digits and must pass. One literal is split before
  // its "a", which would otherwise be read as part of the hex escape.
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
    // The check is called directly, so no rule about lines or fields can refuse a path in its
    // place.
    EXPECT_EQ(IsManifestPath(row.path), row.valid);
  }
}

}  // namespace
}  // namespace versao::testing
