// Servers that send what no honest server would: the run fails with a clear
// text, keeps the application, and writes nowhere but its own folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/ftp/ftp_failures.h"
#include "server/ftp/reply_reader.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

const char kOld[] = "old application";
const char kNewBuild[] = "new build, signed";

struct Hostile {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  bool updated;         // the signed build still gets in
  std::string message;  // what the user reads (box or error display), start of it
  // Anything more the row must show, after the run.
  std::function<void(UpdateFixture&)> verify = nullptr;
};

// The bounds of time, scaled down so that a row costs a fraction of a
// second: a reply must end within 300 ms, a transfer average 4 KiB/s after
// its first 200 ms. The floor stays at its minute, so only the bound under
// test can end the run.
void ScaledBounds(UpdateFixture& f) {
  f.timeouts.read_ms = 300;
  f.timeouts.rate_grace_ms = 200;
}

// 100 bytes a second, far below the rate and far above the floor, for RETR
// of `file` (every RETR when empty) or for NLST.
void Drip(UpdateFixture& f, const std::string& verb, const std::string& file = "") {
  ScaledBounds(f);
  FtpDataScript drip;
  drip.trickle_bytes = 1;
  drip.trickle_ms = 10;
  drip.file = file;
  f.server.SetData(verb, drip);
}

// Line ends, again and again, after `reply` to `verb`: a reply that never
// ends though bytes never stop.
FtpRule BlankLines(const std::string& verb, const std::string& reply, int occurrence = 0,
                   const std::string& argument = "") {
  FtpRule rule{verb, reply, FtpRule::kReply, occurrence, true, argument};
  rule.drip = "\r\n";
  rule.drip_ms = 10;
  return rule;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// `text` with `pad` added up to `size` bytes.
std::string PaddedTo(std::string text, std::size_t size, char pad) {
  text.resize(size, pad);
  return text;
}

std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(HostileServer, FailsClearlyAndKeepsTheApplication) {
  const Hostile rows[] = {
      {"a greeting line longer than a line may be",
       [](UpdateFixture& f) {
         f.server.AddRule({"GREETING", "220 " + std::string(ReplyReader::kMaxLineLength, 'x'),
                           FtpRule::kReply, 0, true});
       },
       false, "Cannot open file \""},
      {"a multi-line reply with more lines than a reply may have",
       [](UpdateFixture& f) {
         f.server.AddRule({"SIZE",
                           "213-size follows\r\n" +
                               Repeated("213-still coming\r\n", ReplyReader::kMaxReplyLines),
                           FtpRule::kReply, 1, true});
       },
       false, "The server's reply is too long."},
      {"a listing one name past its cap",
       [](UpdateFixture& f) {
         f.folder.Write("Report/old.fr3", "x");
         f.server.SetListing(Repeated("name.fr3\r\n", TIdFTP::kMaxListingBytes / 10 + 1));
       },
       false, "The directory listing is larger than"},
      // Both would pass their check one byte short; only the caps refuse
      // them. The signature's cap is the number the updater promises, not
      // the constant, so that a larger constant fails here.
      {"a manifest signature of 1025 bytes, one past its cap",
       [](UpdateFixture& f) {
         f.manifest_signature =
             PaddedTo(FakeSignatures::SignatureOf(FormatReleaseManifest(f.release)), 1025, ' ');
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"a manifest signature of 1024 bytes, its cap",
       [](UpdateFixture& f) {
         f.manifest_signature =
             PaddedTo(FakeSignatures::SignatureOf(FormatReleaseManifest(f.release)), 1024, ' ');
       },
       true, ""},
      {"a manifest one byte past its cap",
       [](UpdateFixture& f) {
         f.manifest_text = PaddedTo(FormatReleaseManifest(f.release), kMaxManifestBytes + 1, '\n');
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"a manifest of its cap",
       [](UpdateFixture& f) {
         f.manifest_text = PaddedTo(FormatReleaseManifest(f.release), kMaxManifestBytes, '\n');
       },
       true, ""},
      {"more data than SIZE said",
       [](UpdateFixture& f) {
         f.server.AddFile("kestrunen.exe", std::string(18, 'z'));
         f.server.AddRule({"SIZE", "213 17", FtpRule::kReply, 0});
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"a PASV reply naming another host",
       [](UpdateFixture& f) { f.server.SetPasvAddress("203,0,113,9"); }, true, ""},
      {"a listing with path separators and drive names",
       [](UpdateFixture& f) {
         f.folder.Write("Report/old.fr3", "x");
         f.folder.Write("schemas/.keep", "");
         f.server.SetListing(
             "../kestrune.exe\r\n..\\kestrune.exe\r\nC:kestrune.exe\r\n/etc/passwd\r\n");
       },
       true, ""},
      {"blank lines before the greeting",
       [](UpdateFixture& f) {
         ScaledBounds(f);
         f.server.AddRule(BlankLines("GREETING", ""));
       },
       false, "Cannot open file \""},
      {"blank lines inside a multi-line reply",
       [](UpdateFixture& f) {
         ScaledBounds(f);
         f.server.AddRule(BlankLines("SIZE", "213-size follows\r\n"));
       },
       false, kReadTimedOut},
      {"blank lines after a 150",
       [](UpdateFixture& f) {
         ScaledBounds(f);
         f.server.AddRule(
             BlankLines("RETR", "150 Opening data connection.\r\n", 0, "kestrunen.exe"));
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"a drip on the manifest", [](UpdateFixture& f) { Drip(f, "RETR", kManifestPath); }, false,
       "- Não foi possível efetuar a atualização do sistema"},
      {"a drip on a listing",
       [](UpdateFixture& f) {
         f.folder.Write("Report/old.fr3", "x");
         f.server.SetListing(Repeated("name.fr3\r\n", 1000));
         Drip(f, "NLST");
       },
       false,
       "The server sent fewer than 4096 bytes per second on average after 200 milliseconds."},
      {"a drip on the build",
       [](UpdateFixture& f) {
         f.Publish("server copy", std::string(5000, 'n'));
         Drip(f, "RETR", "kestrunen.exe");
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"a listing that repeats a listed name 2,000 times",
       [](UpdateFixture& f) {
         f.folder.Write("Report/a.fr3", "old report");
         f.PublishRefreshFile("a.fr3", "new report");
         f.server.SetListing(Repeated("a.fr3\r\n", 2000));
       },
       true, "",
       [](UpdateFixture& f) {
         EXPECT_EQ(f.folder.Read("Report/a.fr3"), "new report");
         EXPECT_LE(Count(f.server.CommandsSoFar(), "RETR a.fr3"), 2) << "once per refreshed folder";
       }},
      {"repeated names that answer 550 and 451",
       [](UpdateFixture& f) {
         f.folder.Write("Report/old.fr3", "x");
         f.List("report/gone.fr3", "listed, not served");
         f.List("report/busy.fr3", "listed");
         f.server.AddFile("busy.fr3", "listed");
         f.server.AddRule({"RETR", "451 Local error.", FtpRule::kReply, 0, false, "busy.fr3"});
         f.server.SetListing(Repeated("gone.fr3\r\nbusy.fr3\r\n", 2000));
       },
       true, "",
       [](UpdateFixture& f) {
         EXPECT_EQ(f.shell.boxes.size(), 4u) << "one box per name and refreshed folder";
         EXPECT_LE(Count(f.server.CommandsSoFar(), "RETR busy.fr3"), 2)
             << "once per refreshed folder";
       }},
  };
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    row.arrange(f);
    f.Run();
    const std::string application = f.folder.Read("kestrune.exe");
    EXPECT_EQ(application, row.updated ? kNewBuild : kOld);
    const std::string said =
        f.failure.empty() ? (f.shell.boxes.empty() ? "" : f.shell.boxes.back()) : f.failure;
    EXPECT_EQ(said.substr(0, row.message.size()), row.message) << said;
    // Nothing but the installation's own names appeared.
    for (const auto& [name, contents] : f.folder.Files()) {
      const bool own = name.find('/') == std::string::npos || name.rfind("Report/", 0) == 0 ||
                       name.rfind("schemas/", 0) == 0;
      EXPECT_TRUE(own) << name;
    }
    if (row.verify) row.verify(f);
  }
}

}  // namespace
}  // namespace versao::testing
