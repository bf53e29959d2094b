// Which server a run takes its release from when the last release named
// several: the one the bucket chooses first, the next when a server cannot
// serve a release this installation trusts, ServerHost last.
#include <gtest/gtest.h>

#include <memory>

#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

const char kOld[] = "old application";
const char kNewBuild[] = "new build, signed by the maker";
const char kMirrorBuild[] = "the same release, from the mirror";

// A second server with the fixture's account, holding `release` with the
// mirror's build, signed as `signature` says (empty: by the settings' key).
struct Mirror {
  FtpScriptServer server;

  Mirror(ReleaseManifest release, const std::string& signature = "") {
    server.SetAccount(kUser, kPassword);
    server.AddFile("kestrune.exe", "server copy");
    server.AddFile("kestrunen.exe", kMirrorBuild);
    std::erase_if(release.files,
                  [](const ManifestFile& file) { return file.path == "cliente/kestrunen.exe"; });
    release.files.push_back(UpdateFixture::Entry("cliente/kestrunen.exe", kMirrorBuild));
    const std::string text = FormatReleaseManifest(release);
    server.AddFile(kManifestPath, text);
    server.AddFile(kManifestPath + ".sig",
                   signature.empty() ? FakeSignatures::SignatureOf(text) : signature);
  }

  std::string Line() const { return "server 127.0.0.1 " + std::to_string(server.Port()) + "\n"; }

  bool LoggedIn() {
    for (const std::string& command : server.Commands()) {
      if (command.rfind("PASS ", 0) == 0) return true;
    }
    return false;
  }
};

// A port where nothing listens: a server that was there a moment ago.
int ClosedPort() {
  FtpScriptServer gone;
  return gone.Port();
}

enum class Served { kMirror, kServerHost, kNone };

struct FailoverRow {
  const char* name;
  // What the mirror, recorded in versao.state, does to the run.
  std::function<std::unique_ptr<Mirror>(ReleaseManifest)> mirror;
  Served served;
};

// Every refused mirror names a server of its own: a refused manifest must
// never add it to what the installation records.
ReleaseManifest NamingAnotherServer(ReleaseManifest release) {
  release.servers.push_back({"evil.example", 21, {}});
  return release;
}

TEST(ServerFailover, AServerThatCannotServeTheReleaseIsLeftForTheNext) {
  const FailoverRow rows[] = {
      {"the mirror holds the release",
       [](ReleaseManifest r) { return std::make_unique<Mirror>(r); }, Served::kMirror},
      {"the mirror holds an older serial",
       [](ReleaseManifest r) {
         r.serial = 4;
         return std::make_unique<Mirror>(NamingAnotherServer(r));
       },
       Served::kServerHost},
      {"the mirror's manifest is badly signed",
       [](ReleaseManifest r) { return std::make_unique<Mirror>(NamingAnotherServer(r), "bad"); },
       Served::kServerHost},
      {"the mirror's manifest has expired",
       [](ReleaseManifest r) {
         r.expires = 1797206400 - 1;
         return std::make_unique<Mirror>(NamingAnotherServer(r));
       },
       Served::kServerHost},
      {"the mirror holds no manifest",
       [](ReleaseManifest r) {
         auto mirror = std::make_unique<Mirror>(r);
         mirror->server.AddRule({"RETR", "550 No such file.", FtpRule::kReply, 0});
         return mirror;
       },
       Served::kServerHost},
      {"the mirror stays busy",
       [](ReleaseManifest r) {
         auto mirror = std::make_unique<Mirror>(r);
         mirror->server.AddRule(
             {"GREETING", "421 Too many connections.", FtpRule::kReplyAndClose, 0});
         return mirror;
       },
       Served::kServerHost},
      // One account on every server: a password refused here is refused
      // everywhere, and the run ends as with one server.
      {"the mirror refuses the login",
       [](ReleaseManifest r) {
         auto mirror = std::make_unique<Mirror>(r);
         mirror->server.SetAccount(kUser, "another password");
         return mirror;
       },
       Served::kNone},
  };
  for (const FailoverRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    const std::unique_ptr<Mirror> mirror = row.mirror(f.release);
    const std::string state = "serial 5\nbucket 3\n" + mirror->Line();
    f.folder.Write("versao.state", state);
    f.Run();
    const bool updated = row.served != Served::kNone;
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.served == Served::kMirror       ? kMirrorBuild
                                             : row.served == Served::kServerHost ? kNewBuild
                                                                                 : kOld);
    EXPECT_EQ(f.failure.empty() && f.shell.boxes.empty(), updated);
    EXPECT_TRUE(mirror->LoggedIn() || row.served == Served::kServerHost);
    EXPECT_EQ(f.server.Connections() > 0, row.served == Served::kServerHost);
    // The release accepted names no server: the recorded one stays.
    EXPECT_EQ(
        f.folder.Read("versao.state"),
        updated ? "serial " + std::to_string(kSerial) + "\nbucket 3\n" + mirror->Line() : state);
  }
}

// Installations spread over the servers their release named: the bucket
// chooses the first, the others follow in order, going round.
TEST(ServerFailover, TheBucketChoosesTheFirstServer) {
  struct Row {
    int bucket;
    int first;  // the mirror asked first
  };
  for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{3, 0}, Row{98, 2}}) {
    SCOPED_TRACE("bucket " + std::to_string(row.bucket));
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    std::unique_ptr<Mirror> mirrors[3];
    std::string state = "serial 5\nbucket " + std::to_string(row.bucket) + "\n";
    for (auto& mirror : mirrors) {
      mirror = std::make_unique<Mirror>(f.release);
      state += mirror->Line();
    }
    f.folder.Write("versao.state", state);
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), kMirrorBuild);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mirrors[i]->LoggedIn(), i == row.first) << i;
    EXPECT_EQ(f.server.Connections(), 0);
  }
}

// The servers a release named are where the next run starts; one that is
// gone costs its connect, then the next answers.
TEST(ServerFailover, AServerThatIsGoneIsPassedOver) {
  for (const bool mirror_current : {true, false}) {
    SCOPED_TRACE(mirror_current ? "then a mirror that holds the release"
                                : "then a mirror that holds an older one, then ServerHost");
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    ReleaseManifest mirrored = f.release;
    if (!mirror_current) mirrored.serial = 4;
    Mirror mirror(mirrored);
    // Closed once both servers hold their ports, so that neither takes it.
    const std::string gone = "server 127.0.0.1 " + std::to_string(ClosedPort()) + "\n";
    f.folder.Write("versao.state", "serial 5\nbucket 0\n" + gone + mirror.Line());
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), mirror_current ? kMirrorBuild : kNewBuild);
    EXPECT_EQ(f.failure, "");
    EXPECT_EQ(f.shell.boxes, Texts{});
    EXPECT_EQ(f.server.Connections() > 0, !mirror_current);
  }
}

// When every server fails, the run ends as the last one tried left it: a
// refused release on the mirror, then a ServerHost that is gone, is a run
// that reached no server.
TEST(ServerFailover, TheFailureShownIsTheLastServers) {
  UpdateFixture f;
  f.folder.Write("kestrune.exe", kOld);
  f.Publish("server copy", kNewBuild);
  ReleaseManifest older = f.release;
  older.serial = 4;
  Mirror mirror(older);
  f.folder.Write("versao.state", "serial 5\nbucket 0\n" + mirror.Line());
  f.settings.ServerPort = ClosedPort();
  f.Run();
  EXPECT_EQ(f.failure.rfind("Cannot open file \"", 0), 0u) << f.failure;
  EXPECT_EQ(f.folder.Read("kestrune.exe"), kOld);
  EXPECT_TRUE(mirror.LoggedIn());
}

// A release that pins a server's certificate wants it spoken to over TLS
// alone: a build that speaks none passes it over without a connect.
TEST(ServerFailover, APinnedServerIsNeverSpokenToInTheClear) {
  UpdateFixture f;
  f.folder.Write("kestrune.exe", kOld);
  f.Publish("server copy", kNewBuild);
  Mirror mirror(f.release);
  f.folder.Write("versao.state", "serial 5\nbucket 0\nserver 127.0.0.1 " +
                                     std::to_string(mirror.server.Port()) +
                                     " sha256:" + std::string(64, 'a') + "\n");
  f.Run();
  EXPECT_EQ(f.folder.Read("kestrune.exe"), kNewBuild);
  EXPECT_EQ(mirror.server.Connections(), 0);
}

// A release that names ServerHost among its servers has it asked once, in
// its turn: a second try would only double the wait for a dead server.
TEST(ServerFailover, ServerHostNamedByTheReleaseIsAskedOnce) {
  UpdateFixture f;
  f.folder.Write("kestrune.exe", kOld);
  f.Publish("server copy", kNewBuild);
  f.release.serial = 4;
  f.folder.Write("versao.state",
                 "serial 5\nbucket 0\nserver 127.0.0.1 " + std::to_string(f.server.Port()) + "\n");
  f.Run();
  EXPECT_EQ(f.folder.Read("kestrune.exe"), kOld);
  EXPECT_EQ(f.server.Connections(), 1);
}

}  // namespace
}  // namespace versao::testing
