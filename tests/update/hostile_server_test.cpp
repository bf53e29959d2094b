// Servers that send what no honest server would: the run fails with a clear
// text, keeps the application, and writes nowhere but its own folders.
#include <gtest/gtest.h>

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
};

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
  }
}

}  // namespace
}  // namespace versao::testing
