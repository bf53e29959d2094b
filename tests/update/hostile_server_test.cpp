// Servers that send what no honest server would: the run fails with a clear
// text, keeps the application, and writes nowhere but its own folders.
#include <gtest/gtest.h>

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

std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(HostileServer, FailsClearlyAndKeepsTheApplication) {
  const Hostile rows[] = {
      {"a greeting line that never ends",
       [](UpdateFixture& f) {
         f.server.AddRule(
             {"GREETING", "220 " + std::string(4 << 20, 'x'), FtpRule::kReply, 0, true});
       },
       false, "Cannot open file \""},
      {"a multi-line reply that never closes",
       [](UpdateFixture& f) {
         f.server.AddRule({"SIZE",
                           "213-size follows\r\n" + Repeated("213-still coming\r\n", 200000),
                           FtpRule::kReply, 1, true});
       },
       false, "The server's reply is too long."},
      {"a listing of millions of names",
       [](UpdateFixture& f) {
         f.folder.Write("Report/old.fr3", "x");
         f.server.SetListing(Repeated("name.fr3\r\n", 2000000));
       },
       false, "The directory listing is larger than"},
      // Both would pass their check; only the caps refuse them.
      {"a manifest signature past its cap",
       [](UpdateFixture& f) {
         f.manifest_signature = FakeSignatures::SignatureOf(FormatReleaseManifest(f.release)) +
                                std::string(kMaxManifestSignatureBytes, ' ');
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"a manifest past its cap",
       [](UpdateFixture& f) {
         f.manifest_text = FormatReleaseManifest(f.release) + std::string(kMaxManifestBytes, '\n');
       },
       false, "- Não foi possível efetuar a atualização do sistema"},
      {"far more data than SIZE said",
       [](UpdateFixture& f) {
         f.server.AddFile("kestrunen.exe", std::string(3 << 20, 'z'));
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
