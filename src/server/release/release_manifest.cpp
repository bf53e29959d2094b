/*
 * Reads the text of a manifest into a ReleaseManifest and writes one back. Reader goes line by
 * line and picks a method by the line's first word; that method cuts the fields, checks them and
 * stores the entry. A refusal leaves its reason in the caller's string and travels up as false to
 * Read, which then returns nothing, so no half-read manifest gets out. The functions after the
 * class hold the rules for single fields, and Reader applies the same ones to its lines.
 */
#include "server/release/release_manifest.h"

#include <charconv>
#include <set>

#include "platform/base64.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "server/certificate_pins.h"
#include "server/host_name.h"
#include "server/release/utc_time.h"

namespace versao {

namespace {

const char kFirstLine[] = "versao-release 1";

// Without the cast, where char is signed, the bytes of UTF-8 text from 0x80 up would be negative
// and count as control characters.
bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// A decimal number without leading zeros ("0" itself is one) or sign that
// fits.
std::optional<std::int64_t> Decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  // from_chars takes a minus sign: "-0" would read as 0.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // A number above 2^63-1 comes back as an error and not wrapped: 9223372036854775808 is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Capitals are refused, so equal digests are equal strings.
bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Names that Windows takes for a device whatever folder or extension they
// have: a file of that name cannot be written.
bool IsDeviceName(std::string_view part) {
  // The stem ends at the first dot, and blanks before that dot go too: "nul.tar.gz" gives "nul"
  // and "con .txt" gives "con".
  std::string stem(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = AsciiLower(stem);
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  // "com" alone is no device, and neither is "com10", whose number has two digits. The length
  // check also leaves at least one byte for `number`.
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) {
    return false;
  }
  const std::string_view number = std::string_view(stem).substr(3);
  // Windows takes the superscript digits (U+00B9, U+00B2, U+00B3, in UTF-8)
  // for device numbers too.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Takes the text up to the next blank off the front of `rest`, and the blank.
std::optional<std::string_view> Field(std::string_view& rest) {
  const size_t blank = rest.find(' ');
  // A field counts only with a blank after it, so the last field of a line is not taken here but
  // is what remains in `rest`. That lets a path hold blanks. Two blanks in a row give an empty
  // field, which the checks on size, digest and version refuse.
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  return field;
}

// Holds the progress of one read: the manifest so far, the paths seen and the current line number.
// Read moves the manifest out at the end, so each text needs a Reader of its own.
class Reader {
 public:
  explicit Reader(std::string* why) : why_(why) {}

  std::optional<ReleaseManifest> Read(std::string_view text) {
    bool first = true;
    int number = 0;
    // `first` sends an empty text through the loop once, so it is refused for its first line and
    // not for a missing serial.
    while (!text.empty() || first) {
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // The last line may lack its LF. The case needs its own branch: npos + 1 is 0, which would
      // remove nothing and loop forever.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++number;
      line_ = number;
      // CR LF ends a line as LF does. A reader that also ended lines at a
      // lone CR would see other lines in the same signed bytes (a file line
      // hidden in a line of a later kind), so a CR anywhere else, the end of
      // the text included, is refused rather than read either way.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (line.find('\r') != std::string_view::npos)
        return Invalid("a CR that does not end a line");
      if (first) {
        first = false;
        if (line != kFirstLine) return Invalid("the first line is not \"versao-release 1\"");
        continue;
      }
      // Empty lines are skipped but still counted, so the line numbers in messages match the text.
      if (line.empty()) continue;
      if (!ReadLine(line)) return std::nullopt;
    }
    // ReadSerial takes nothing below 1, so 0 can only mean that no serial line came. No single
    // line is at fault, hence no line number.
    if (manifest_.serial == 0) return Invalid("there is no serial line", false);
    return std::move(manifest_);
  }

 private:
  bool ReadLine(std::string_view line) {
    const size_t blank = line.find(' ');
    const std::string_view kind = line.substr(0, blank);
    // Whether a blank was there is passed on apart from `rest`, because an empty `rest` does not
    // tell: "allow-older-build" is taken, but with a blank after it, it is refused.
    std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (kind == "serial")
      return ReadSerial(blank == std::string_view::npos ? std::nullopt : std::optional(rest));
    if (kind == "file") return ReadFile(blank != std::string_view::npos, rest);
    if (kind == "patch") return ReadPatch(blank != std::string_view::npos, rest);
    if (kind == "packed") return ReadPacked(blank != std::string_view::npos, rest);
    if (kind == "key") return ReadKey(blank != std::string_view::npos, rest);
    if (kind == "server") return ReadServer(blank != std::string_view::npos, rest);
    if (kind == "expires") return ReadExpires(blank != std::string_view::npos, rest);
    if (kind == "allow-older-build") return ReadAllowOlderBuild(blank != std::string_view::npos);
    if (kind == "rollout") return ReadRollout(blank != std::string_view::npos, rest);
    // Later kinds are for later updaters.
    return true;
  }

  bool ReadKey(bool has_fields, std::string_view rest) {
    if (!has_fields || !IsManifestKey(rest)) {
      return Fail("a key is not base64 of a P-256 public key in the form of SigningKey");
    }
    // Each call adds one key at most, so testing for equality catches the bound before it is
    // passed.
    if (manifest_.keys.size() == kMaxManifestKeys) {
      return Fail("more than " + std::to_string(kMaxManifestKeys) + " key lines");
    }
    manifest_.keys.emplace_back(rest);
    return true;
  }

  bool ReadServer(bool has_fields, std::string_view rest) {
    // Stands as the reason when the line is the bare word "server"; otherwise ParseManifestServer
    // replaces it on failure.
    std::string what = "a server line needs HOST PORT";
    std::optional<ManifestServer> server =
        has_fields ? ParseManifestServer(rest, &what) : std::nullopt;
    if (!server) return Fail(what);
    if (manifest_.servers.size() == kMaxManifestServers) {
      return Fail("more than " + std::to_string(kMaxManifestServers) + " server lines");
    }
    manifest_.servers.push_back(std::move(*server));
    return true;
  }

  bool ReadExpires(bool has_fields, std::string_view rest) {
    if (manifest_.expires) return Fail("a second expires line");
    // A time that does not parse leaves `expires` empty, and the next line ends the read on that.
    manifest_.expires = has_fields ? ParseUtcTime(rest) : std::nullopt;
    if (!manifest_.expires) return Fail("expires is not a UTC time YYYY-MM-DDTHH:MM:SSZ");
    return true;
  }

  bool ReadAllowOlderBuild(bool has_fields) {
    if (manifest_.allow_older_build) return Fail("a second allow-older-build line");
    if (has_fields) return Fail("allow-older-build is a line of its own, nothing after it");
    manifest_.allow_older_build = true;
    return true;
  }

  bool ReadRollout(bool has_fields, std::string_view rest) {
    if (manifest_.rollout) return Fail("a second rollout line");
    const std::optional<std::int64_t> share = has_fields ? Decimal(rest) : std::nullopt;
    if (!share || *share < 1 || *share > 100) return Fail("rollout is not a number from 1 to 100");
    manifest_.rollout = static_cast<int>(*share);
    return true;
  }

  bool ReadSerial(std::optional<std::string_view> rest) {
    // A serial other than 0 doubles as the mark that a serial line was seen.
    if (manifest_.serial != 0) return Fail("a second serial line");
    const std::optional<std::int64_t> serial = rest ? Decimal(*rest) : std::nullopt;
    if (!serial || *serial < 1) return Fail("the serial is not a number from 1 to 2^63-1");
    manifest_.serial = *serial;
    return true;
  }

  bool ReadFile(bool has_fields, std::string_view rest) {
    // Each field is asked for only when the one before it was found, so testing the last of them
    // covers all. With "file 10" there is no blank after the size, so the size is missing and the
    // rest with it.
    const auto size = has_fields ? Field(rest) : std::nullopt;
    const auto sha = size ? Field(rest) : std::nullopt;
    const auto version = sha ? Field(rest) : std::nullopt;
    if (!version) return Fail("a file line needs SIZE SHA256 VERSION PATH");
    ManifestFile file;
    // The checks run from left to right and stop at the first failure, so the message names the
    // leftmost wrong field. The entry joins the manifest only when all of them held.
    if (!Size(*size, file.size) || !Sha(*sha, file.sha256) || !Version(*version, file.version) ||
        !Path(rest, file.path)) {
      return false;
    }
    manifest_.files.push_back(std::move(file));
    return true;
  }

  bool ReadPatch(bool has_fields, std::string_view rest) {
    const auto size = has_fields ? Field(rest) : std::nullopt;
    const auto sha = size ? Field(rest) : std::nullopt;
    const auto base = sha ? Field(rest) : std::nullopt;
    if (!base) return Fail("a patch line needs SIZE SHA256 BASE_SHA256 PATH");
    ManifestPatch patch;
    if (!Size(*size, patch.size) || !Sha(*sha, patch.sha256) || !Sha(*base, patch.base_sha256) ||
        !Path(rest, patch.path)) {
      return false;
    }
    manifest_.patches.push_back(std::move(patch));
    return true;
  }

  bool ReadPacked(bool has_fields, std::string_view rest) {
    const auto size = has_fields ? Field(rest) : std::nullopt;
    const auto sha = size ? Field(rest) : std::nullopt;
    if (!sha) return Fail("a packed line needs SIZE SHA256 PATH");
    ManifestPacked packed;
    if (!Size(*size, packed.size) || !Sha(*sha, packed.sha256) || !Path(rest, packed.path)) {
      return false;
    }
    manifest_.packed.push_back(std::move(packed));
    return true;
  }

  bool Size(std::string_view text, std::int64_t& out) {
    const std::optional<std::int64_t> size = Decimal(text);
    if (!size) return Fail("the size is not a decimal number of bytes");
    out = *size;
    return true;
  }

  bool Sha(std::string_view text, std::string& out) {
    if (!IsSha256Hex(text)) return Fail("a SHA-256 is not 64 lower-case hex digits");
    out = text;
    return true;
  }

  bool Version(std::string_view text, std::string& out) {
    if (!IsManifestVersion(text)) return Fail("the version is neither a.b.c.d nor -");
    out = text;
    return true;
  }

  bool Path(std::string_view text, std::string& out) {
    if (!IsManifestPath(text)) return Fail("the path is not one a release may hold");
    // One set serves file, patch and packed lines, so a path under a file line cannot come back
    // under a patch line. The comparison is byte for byte.
    if (!paths_.insert(std::string(text)).second) return Fail("the path is listed twice");
    out = text;
    return true;
  }

  // Returns false so that a caller can report and refuse in one statement. `why_` may be null, and
  // then the reason is dropped.
  bool Fail(const std::string& what, bool with_line = true) {
    if (why_ != nullptr) {
      *why_ = with_line ? "line " + std::to_string(line_) + ": " + what : what;
    }
    return false;
  }

  // The same as Fail for Read, whose result is an optional and not a bool.
  std::nullopt_t Invalid(const std::string& what, bool with_line = true) {
    Fail(what, with_line);
    return std::nullopt;
  }

  std::string* why_;
  int line_ = 0;
  ReleaseManifest manifest_;
  std::set<std::string> paths_;
};

}  // namespace

// The pointer leads into `files`: it holds only while the manifest lives and that vector is not
// changed. In a parsed manifest at most one entry can match, since Reader refuses a repeated path.
const ManifestFile* ReleaseManifest::Find(std::string_view path) const {
  for (const ManifestFile& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view text, std::string* why) {
  return Reader(why).Read(text);
}

// Checks nothing, so the values must already be ones the reader takes; the default serial 0, for
// one, gives a text that ParseReleaseManifest refuses. Reading a manifest and writing it back need
// not give the same bytes: lines of unknown kinds and empty lines are not kept, and the kinds come
// out in this fixed order. A signature over the old text would then not fit the new one.
std::string FormatReleaseManifest(const ReleaseManifest& manifest) {
  std::string text = std::string(kFirstLine) + "\nserial " + std::to_string(manifest.serial) + "\n";
  for (const std::string& key : manifest.keys) text += "key " + key + "\n";
  for (const ManifestServer& server : manifest.servers) {
    text += "server " + FormatManifestServer(server) + "\n";
  }
  if (manifest.expires) text += "expires " + FormatUtcTime(*manifest.expires) + "\n";
  if (manifest.allow_older_build) text += "allow-older-build\n";
  if (manifest.rollout) text += "rollout " + std::to_string(*manifest.rollout) + "\n";
  for (const ManifestFile& file : manifest.files) {
    text += "file " + std::to_string(file.size) + " " + file.sha256 + " " + file.version + " " +
            file.path + "\n";
  }
  for (const ManifestPatch& patch : manifest.patches) {
    text += "patch " + std::to_string(patch.size) + " " + patch.sha256 + " " + patch.base_sha256 +
            " " + patch.path + "\n";
  }
  for (const ManifestPacked& packed : manifest.packed) {
    text +=
        "packed " + std::to_string(packed.size) + " " + packed.sha256 + " " + packed.path + "\n";
  }
  return text;
}

std::optional<std::int64_t> ParseManifestDecimal(std::string_view text) {
  return Decimal(text);
}

bool IsManifestKey(std::string_view text) {
  // Both steps must hold: text that decodes as base64 still has to be a key of the right form.
  const auto der = Base64Decode(std::string(text));
  return der && IsP256PublicKey(*der);
}

std::optional<ManifestServer> ParseManifestServer(std::string_view fields, std::string* why) {
  const auto fail = [why](const std::string& what) -> std::optional<ManifestServer> {
    if (why != nullptr) *why = what;
    return std::nullopt;
  };
  std::vector<std::string_view> parts;
  // Splits at every blank, so two in a row leave an empty part: with two blanks between host and
  // port, the port is empty and refused.
  for (;;) {
    const std::size_t blank = fields.find(' ');
    parts.push_back(fields.substr(0, blank));
    if (blank == std::string_view::npos) break;
    fields.remove_prefix(blank + 1);
  }
  if (parts.size() < 2) return fail("a server line needs HOST PORT");
  // Must come after the check for two parts, because the size is unsigned and 1 - 2 would wrap to
  // a huge number. Ten parts are a host, a port and eight pins, the most allowed.
  if (parts.size() - 2 > kMaxServerPins) {
    return fail("a server has more than " + std::to_string(kMaxServerPins) + " pins");
  }
  ManifestServer server;
  if (!IsPlainHost(parts[0])) return fail("the server's host is not a plain host name or address");
  server.host = parts[0];
  const std::optional<std::int64_t> port = Decimal(parts[1]);
  if (!port || *port < 1 || *port > 65535) {
    return fail("the server's port is not a number from 1 to 65535");
  }
  server.port = static_cast<int>(*port);
  for (std::size_t at = 2; at < parts.size(); ++at) {
    std::optional<std::string> pin = ParseManifestPin(parts[at]);
    if (!pin) return fail("a pin is not sha256: and 64 lower-case hex digits");
    server.pins.push_back(std::move(*pin));
  }
  return server;
}

std::string FormatManifestServer(const ManifestServer& server) {
  std::string text = server.host + " " + std::to_string(server.port);
  // The pins are kept as ParseManifestPin returned them, so their written form has to come from
  // FormatManifestPin.
  for (const std::string& pin : server.pins) text += " " + FormatManifestPin(pin);
  return text;
}

bool IsManifestPathPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  // Windows drops dots and blanks at the end of a name, so "a.exe." would reach the file "a.exe"
  // under a second spelling.
  if (part.back() == '.' || part.back() == ' ') return false;
  for (char c : part) {
    // The slash is among the refused characters, so a name checked by itself cannot bring in a
    // folder. Refusing the colon keeps out drive letters and the alternate streams of NTFS.
    if (IsControl(c) || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return !IsDeviceName(part);
}

bool IsManifestPath(std::string_view path) {
  if (path.empty()) return false;
  for (;;) {
    const size_t slash = path.find('/');
    // A slash at the start, at the end or doubled leaves an empty part, which is refused: "/a",
    // "a/" and "a//b" all fail, so an accepted path is relative.
    if (!IsManifestPathPart(path.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

bool IsManifestVersion(std::string_view version) {
  if (version == "-") return true;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = version.find('.');
    // Three parts with a dot after them, then one without: "1.2.3" stops at its third part and
    // "1.2.3.4.5" at its fourth.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const std::optional<std::int64_t> number = Decimal(version.substr(0, dot));
    // Each part of a Windows file version is a 16-bit number.
    if (!number || *number > 65535) return false;
    version.remove_prefix(part < 3 ? dot + 1 : version.size());
  }
  return true;
}

}  // namespace versao
