// publish writes the lines that steer installations (keys, servers,
// rollout, expiry, a rollback) and keeps its guards over them: the keys
// installations trust verify the server's manifest and the signer, a
// release never names no key, an older build goes out only as a rollback,
// and every destination gets the one release with one serial.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "platform/base64.h"
#include "platform/signing.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/server_release.h"

namespace versao {
namespace {

using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::TempFolder;

// The fixture gives this password to the scripted server's account and to VERSAO_FTP_PASSWORD. The
// destination URL carries only the user name, so both uses must stay the same text.
const char kPassword[] = "Maker12!";
// Url ends in /exemplo.com, and this path starts with that same folder. Change one without the
// other and Published looks where no publish writes.
const char kManifestPath[] = "exemplo.com/web/cliente/release.manifest";

// A key pair as keygen makes it: its PEM and its SigningKey value.
struct Key {
  // Publish writes this text to maker.pem, the KEYFILE argument.
  std::string pem;
  // Base64 of the public half, in the form that --signing-key, --add-key and the manifest's key
  // lines share, so tests compare it directly with manifest->keys.
  std::string public_text;
};

// Tests take one pair for each role they need and build both the options and the expected lines
// from public_text, so no generated key is ever spelled out in a test.
Key NewKey() {
  const SigningKeyPair pair = GenerateSigningKey();
  return {pair.private_key_pem, Base64Encode(pair.public_key_spki)};
}

// The two halves must belong to one pair: by default the PEM signs both the previous release and
// the new one, and the public text is what --signing-key vouches for.
const Key kMain = {testing::kPkcs8KeyPem, testing::kSigningKey};

// The lines of a manifest that list files, for comparing two releases.
std::string FileLines(const ReleaseManifest& manifest) {
  // Only the file list is copied into an otherwise default manifest, so serial, keys, servers and
  // expiry cannot make two texts differ. Serial 5 and serial 6 with the same files give equal
  // strings.
  ReleaseManifest files;
  files.files = manifest.files;
  return FormatReleaseManifest(files);
}

// What a server holds before the publish: a release, its key and lines.
struct Previous {
  // A publish over this default release must come out as serial 6, the number most tests look for;
  // a refused one leaves 5.
  std::int64_t serial = 5;
  std::string pem = testing::kPkcs8KeyPem;
  // Empty means the previous manifest names no key, so there is nothing to carry forward.
  std::vector<std::string> keys;
  std::vector<ManifestServer> servers;
  FileVersion build{{1, 0, 0, 0}};
};

// A previous release signed with `pem` that names `keys`.
Previous SignedBy(const std::string& pem, std::vector<std::string> keys) {
  // The signer need not be among `keys`: SignedBy(recovery.pem, {rotated.public_text}) is a
  // release signed by one key that names only another.
  Previous previous;
  previous.pem = pem;
  previous.keys = std::move(keys);
  return previous;
}

// A test sets up a previous release with Server, runs the tool with Publish and reads the result
// back with Published. The release folder is shared by all runs of one test, while each Server
// call gives a separate server with its own state.
class PublishSteering : public ::testing::Test {
 protected:
  PublishSteering() {
    folder_.Write("release/kestrune.exe", testing::PeImage(FileVersion{{1, 0, 0, 0}}));
    ReleaseBuild(FileVersion{{2, 0, 0, 0}});
  }

  // Replaces the build in the release folder, so it must be called before the Publish that should
  // send it, and it stays in force for later runs of the same test.
  void ReleaseBuild(const FileVersion& version) {
    folder_.Write("release/kestrunen.exe", testing::PeImage(version));
  }

  // The caller owns the server and must keep it alive while Publish runs, since Publish takes
  // plain pointers.
  std::unique_ptr<FtpScriptServer> Server(const Previous& previous) {
    auto server = std::make_unique<FtpScriptServer>();
    server->SetAccount("maker", kPassword);
    testing::ServerRelease release;
    release.serial = previous.serial;
    release.private_key_pem = previous.pem;
    release.keys = previous.keys;
    release.servers = previous.servers;
    // One image serves for both files, so the version an older-build check finds on the server is
    // previous.build whichever of the two it reads.
    const std::string build = testing::PeImage(previous.build);
    release.files = {{"cliente/kestrune.exe", build}, {"cliente/kestrunen.exe", build}};
    release.ServeFrom(*server);
    return server;
  }

  static std::string Url(const FtpScriptServer& server) {
    return "ftp://maker@127.0.0.1:" + std::to_string(server.Port()) + "/exemplo.com";
  }

  // publish with `key` as KEYFILE to every server, in order.
  ProgramRun Publish(const std::vector<FtpScriptServer*>& servers, std::vector<std::string> options,
                     const Key& key = kMain) {
    // Written again on each run, so a test may sign successive publishes with different keys.
    folder_.Write("maker.pem", key.pem);
    std::vector<std::string> args = {"publish", "--timeout", "5"};
    args.insert(args.end(), options.begin(), options.end());
    // The default is the main key even when `key` is another one. That is how a row can hand over
    // the RecoveryKey as KEYFILE while the SigningKey stays kMain; a test that wants another
    // SigningKey passes the option itself.
    if (std::find(options.begin(), options.end(), "--signing-key") == options.end()) {
      args.insert(args.end(), {"--signing-key", testing::kSigningKey});
    }
    // The positional arguments follow the options in a fixed order: key file, release folder, then
    // one or more destinations.
    args.push_back(folder_ / "maker.pem");
    args.push_back(folder_ / "release");
    for (FtpScriptServer* server : servers) args.push_back(Url(*server));
    return RunTool(args);
  }

  // Reads the file the server holds, not what the tool printed. The result is empty both when
  // there is no manifest and when the text does not parse.
  static std::optional<ReleaseManifest> Published(FtpScriptServer& server) {
    const std::optional<std::string> text = server.File(kManifestPath);
    if (!text) return std::nullopt;
    return ParseReleaseManifest(*text);
  }

  TempFolder folder_;
  testing::ProgramsVariable password_{"VERSAO_FTP_PASSWORD", kPassword};
};

// Each option writes its lines, and what the server's release named is
// carried forward when the maker says nothing of it.
TEST_F(PublishSteering, WritesTheLinesTheOptionsAndThePreviousReleaseChoose) {
  const Key added = NewKey();
  // The file has a comment line before the SigningKey= line, so the row that passes its path also
  // checks that --add-key finds the key past it. That row expects the same keys as the one passing
  // the bare text.
  folder_.Write("added.txt", "; from keygen\nSigningKey=" + added.public_text + "\n");
  const std::vector<ManifestServer> old_servers = {{"old.example.com", 21, {}}};
  struct Row {
    // The previous_ fields and the options are what a row sets up; keys, servers and rollout are
    // what the published manifest must then hold.
    const char* name;
    std::vector<std::string> previous_keys;
    std::vector<ManifestServer> previous_servers;
    std::vector<std::string> options;
    std::vector<std::string> keys;
    std::vector<ManifestServer> servers;
    // nullopt means the manifest must have no rollout at all, which is different from any
    // percentage.
    std::optional<int> rollout;
  } rows[] = {
      {"nothing asked, nothing named", {}, {}, {}, {}, {}, std::nullopt},
      {"a key added to the SigningKey",
       {},
       {},
       {"--add-key", added.public_text},
       {kMain.public_text, added.public_text},
       {},
       std::nullopt},
      {"a key added from keygen's line in a file",
       {},
       {},
       {"--add-key", folder_ / "added.txt"},
       {kMain.public_text, added.public_text},
       {},
       std::nullopt},
      {"the server's keys carried forward",
       {kMain.public_text, added.public_text},
       {},
       {},
       {kMain.public_text, added.public_text},
       {},
       std::nullopt},
      {"a key of the server's dropped",
       {kMain.public_text, added.public_text},
       {},
       {"--drop-key", "SigningKey=" + added.public_text},
       {kMain.public_text},
       {},
       std::nullopt},
      {"servers in the order given",
       {},
       old_servers,
       {"--server", "b.example.com", "--server", "192.0.2.7:2121", "--server", "[2001:db8::1]:990"},
       {},
       {{"b.example.com", 21, {}}, {"192.0.2.7", 2121, {}}, {"2001:db8::1", 990, {}}},
       std::nullopt},
      {"the server's servers carried forward", {}, old_servers, {}, {}, old_servers, std::nullopt},
      {"a rollout", {}, {}, {"--rollout", "10"}, {}, {}, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Previous previous;
    previous.keys = row.previous_keys;
    previous.servers = row.previous_servers;
    // A new server for each row: a publish raises the serial to 6 and leaves its own keys and
    // servers behind, which the next row would carry forward.
    auto server = Server(previous);
    const ProgramRun run = Publish({server.get()}, row.options);
    ASSERT_EQ(run.exit_code, 0) << run.Both();
    const std::optional<ReleaseManifest> manifest = Published(*server);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->serial, 6);
    // Order counts. With no key named before, --add-key still yields the SigningKey first and the
    // added key second, so adding a key does not drop the one in use.
    EXPECT_EQ(manifest->keys, row.keys);
    // Servers given replace the old list instead of joining it: old.example.com is gone from that
    // row. A host without a port gets 21, and the brackets around an IPv6 address are not kept.
    EXPECT_EQ(manifest->servers, row.servers);
    EXPECT_EQ(manifest->rollout, row.rollout);
    // No row asks for an expiry or a rollback, so either line appearing here would be one the
    // maker did not choose.
    EXPECT_FALSE(manifest->expires);
    EXPECT_FALSE(manifest->allow_older_build);
    for (const std::string& key : row.keys) {
      EXPECT_NE(run.out.find("steers: key " + key), std::string::npos) << run.out;
    }
  }
}

// An expiry is the whole days asked from the moment of the publish, in
// UTC, written only when asked for.
TEST_F(PublishSteering, WritesTheExpiryDaysFromNow) {
  auto server = Server(Previous());
  // The clock is read on both sides of the run because the tool takes its own time somewhere
  // between. With 30 days, or 2592000 seconds, the expiry must lie from before + 2592000 to after
  // + 2592000, both ends included.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const ProgramRun run = Publish({server.get()}, {"--expires-in", "30"});
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  const std::optional<ReleaseManifest> manifest = Published(*server);
  ASSERT_TRUE(manifest && manifest->expires);
  EXPECT_GE(*manifest->expires, before + 30 * 86400);
  EXPECT_LE(*manifest->expires, after + 30 * 86400);
  EXPECT_NE(run.out.find("steers: expires "), std::string::npos) << run.out;
}

// Options that would write a line no installation takes are usage errors.
TEST_F(PublishSteering, RefusesOptionsNoInstallationTakes) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string expected;
  } rows[] = {
      {"a host with an underscore", {"--server", "a_b.example.com"}, "--server: "},
      {"a port out of range", {"--server", "a.example.com:70000"}, "--server: "},
      {"a key that is none", {"--add-key", "bm90IGEga2V5"}, "--add-key: "},
      {"a rollout of 0", {"--rollout", "0"}, "--rollout"},
      {"an expiry beyond ten years", {"--expires-in", "3651"}, "--expires-in"},
  };
  // One server does for every row, since no run may get as far as changing it.
  auto server = Server(Previous());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = Publish({server.get()}, row.options);
    // 2 is the code for a usage error, apart from the 5 of a refused release and the 6 of a
    // failing server.
    EXPECT_EQ(run.exit_code, 2) << run.Both();
    EXPECT_NE(run.err.find(row.expected), std::string::npos) << run.err;
  }
  // No connection at all shows that the options are checked before the tool turns to the network.
  EXPECT_EQ(server->Connections(), 0);
}

// The keys installations trust: the server's manifest must verify with
// one of them, and the key file must be one of them, the RecoveryKey
// included; a release that names no key is refused.
TEST_F(PublishSteering, TheSignerAndTheServersManifestVerifyWithATrustedKey) {
  // Three keys besides kMain. A row decides what each one counts for through its options and
  // through who signed the previous manifest, so the same key may be vouched for in one row and
  // not in another.
  const Key recovery = NewKey();
  const Key rotated = NewKey();
  const Key unknown = NewKey();
  struct Row {
    const char* name;
    Previous previous;
    Key key_file;
    std::vector<std::string> options;
    // 0 when the release goes out, 5 when a guard over the keys refuses it.
    int exit_code;
    std::string expected;                 // stdout when it passes, stderr when refused
    // Left empty, the published keys are not compared. The row that names its keys afresh expects
    // rotated alone: neither the server's unknown key nor the SigningKey slips in beside it.
    std::vector<std::string> named = {};  // when given: the key lines published
  } rows[] = {
      {"the RecoveryKey signs",
       {},
       recovery,
       {"--recovery-key", recovery.public_text, "--add-key", rotated.public_text, "--drop-key",
        kMain.public_text},
       0,
       "signed each with the RecoveryKey given"},
      {"the server's manifest signed by the RecoveryKey after a leak",
       SignedBy(recovery.pem, {rotated.public_text}),
       rotated,
       {"--signing-key", rotated.public_text, "--recovery-key", recovery.public_text},
       0,
       "steers: key " + rotated.public_text},
      {"a key the server's manifest names, signed with the one before",
       SignedBy(kMain.pem, {rotated.public_text, kMain.public_text}),
       rotated,
       {"--signing-key", rotated.public_text, "--trust-key", kMain.public_text, "--drop-key",
        kMain.public_text},
       0,
       "steers: key " + rotated.public_text},
      // Anybody who can write to the server can sign a manifest that names
      // their own key beside the maker's.
      {"a manifest that names its own signer proves nothing",
       SignedBy(unknown.pem, {unknown.public_text, kMain.public_text}),
       kMain,
       {},
       5,
       "does not verify with this key nor with any key installations trust"},
      {"the one before, not vouched for",
       SignedBy(kMain.pem, {rotated.public_text, kMain.public_text}),
       rotated,
       {"--signing-key", rotated.public_text},
       5,
       "does not verify with this key nor with any key installations trust"},
      {"the RecoveryKey over a manifest nobody vouches for names its keys afresh",
       SignedBy(unknown.pem, {unknown.public_text}),
       recovery,
       {"--recovery-key", recovery.public_text, "--add-key", rotated.public_text},
       0,
       "names its keys afresh",
       {rotated.public_text}},
      {"a key installations do not trust",
       SignedBy(kMain.pem, {kMain.public_text}),
       unknown,
       {"--signing-key", unknown.public_text, "--trust-key", kMain.public_text},
       5,
       "is none that installations trust (the server's manifest names " + kMain.public_text},
      {"the RecoveryKey afresh, with no key added",
       SignedBy(unknown.pem, {unknown.public_text}),
       recovery,
       {"--recovery-key", recovery.public_text},
       5,
       "the release would name no key"},
      {"a key the SigningKey is not, nor the RecoveryKey",
       {},
       unknown,
       {"--recovery-key", recovery.public_text},
       5,
       "do not hold with SigningKey="},
      {"every key dropped",
       {},
       kMain,
       {"--drop-key", kMain.public_text},
       5,
       "the release would name no key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto server = Server(row.previous);
    // Names alone are compared after a refusal, which catches a temporary left behind or a file
    // gone; the serial, still 5, shows that the manifest was not replaced.
    const auto before = server->FileNames();
    const ProgramRun run = Publish({server.get()}, row.options, row.key_file);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.Both();
    // The report of a release that went out is on stdout and the reason for a refusal on stderr,
    // so the exit code the row expects picks the stream.
    EXPECT_NE((row.exit_code == 0 ? run.out : run.err).find(row.expected), std::string::npos)
        << run.Both();
    if (row.exit_code != 0) {
      EXPECT_EQ(server->FileNames(), before);
      EXPECT_EQ(Published(*server)->serial, 5);
    } else {
      EXPECT_EQ(Published(*server)->serial, 6);
      if (!row.named.empty()) {
        EXPECT_EQ(Published(*server)->keys, row.named);
      }
    }
  }
}

// An older build goes out only with --rollback, which says what it does
// and writes allow-older-build; --rollback with a build that is not older
// is refused.
TEST_F(PublishSteering, AnOlderBuildGoesOutOnlyAsARollback) {
  Previous newer;
  newer.build = FileVersion{{2, 0, 0, 0}};
  ReleaseBuild(FileVersion{{1, 0, 0, 0}});
  // The dry run and the real rollback must both print this line, so the maker can read beforehand
  // exactly what the publish will say.
  const char kLine[] =
      "rollback: cliente/kestrunen.exe 1.0.0.0 replaces 2.0.0.0 for every installation; "
      "allow-older-build";
  {
    SCOPED_TRACE("without --rollback");
    auto server = Server(newer);
    const ProgramRun run = Publish({server.get()}, {});
    EXPECT_EQ(run.exit_code, 5) << run.Both();
    EXPECT_NE(run.err.find("older than the 2.0.0.0"), std::string::npos) << run.err;
    EXPECT_EQ(Published(*server)->serial, 5);
  }
  {
    SCOPED_TRACE("a dry run shows it");
    auto server = Server(newer);
    const ProgramRun run = Publish({server.get()}, {"--rollback", "--dry-run"});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_NE(run.out.find(kLine), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("steers: allow-older-build"), std::string::npos) << run.out;
    // The dry run exits with 0 and prints the lines it would write, yet the server's serial has
    // not moved.
    EXPECT_EQ(Published(*server)->serial, 5);
  }
  {
    SCOPED_TRACE("with --rollback");
    auto server = Server(newer);
    const ProgramRun run = Publish({server.get()}, {"--rollback"});
    EXPECT_EQ(run.exit_code, 0) << run.Both();
    EXPECT_NE(run.out.find(kLine), std::string::npos) << run.out;
    const std::optional<ReleaseManifest> manifest = Published(*server);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->serial, 6);
    EXPECT_TRUE(manifest->allow_older_build);
  }
  {
    SCOPED_TRACE("--rollback with a build that is not older");
    ReleaseBuild(FileVersion{{3, 0, 0, 0}});
    auto server = Server(newer);
    const ProgramRun run = Publish({server.get()}, {"--rollback"});
    EXPECT_EQ(run.exit_code, 5) << run.Both();
    EXPECT_NE(run.err.find("is not older"), std::string::npos) << run.err;
    EXPECT_EQ(Published(*server)->serial, 5);
  }
}

// Several destinations get the one release under one serial, above what
// any of them holds.
TEST_F(PublishSteering, EveryDestinationGetsTheOneSerial) {
  Previous low;
  Previous high;
  // The servers hold 5 and 9, so the shared serial is 9 + 1 = 10. The first server jumps from 5 to
  // 10; a 6 there would leave the two with different manifests.
  high.serial = 9;
  auto first = Server(low);
  auto second = Server(high);
  const ProgramRun run = Publish({first.get(), second.get()}, {});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  const std::optional<std::string> one = first->File(kManifestPath);
  const std::optional<std::string> other = second->File(kManifestPath);
  ASSERT_TRUE(one && other);
  // The whole texts are compared, not only the serials, so a line that differed between
  // destinations would fail here too.
  EXPECT_EQ(*one, *other);
  EXPECT_EQ(ParseReleaseManifest(*one)->serial, 10);
  for (FtpScriptServer* server : {first.get(), second.get()}) {
    const std::string destination =
        "destination: 127.0.0.1:" + std::to_string(server->Port()) + "/exemplo.com";
    EXPECT_NE(run.out.find(destination), std::string::npos) << run.out;
  }
  EXPECT_EQ(run.out.find("failed:"), std::string::npos) << run.out;
}

// A failure on one destination says which hold the new release and which
// the old.
TEST_F(PublishSteering, AFailedDestinationSaysWhatEachHolds) {
  auto first = Server(Previous());
  auto second = Server(Previous());
  // Uploads are still accepted and only the renames are refused, and only on the second server, so
  // the first has its new release when the failure comes.
  second->AddRule({"RNTO", "550 Permission denied.", testing::FtpRule::kReply});
  const ProgramRun run = Publish({first.get(), second.get()}, {});
  // One failed destination decides the exit code of the whole run, although the first server keeps
  // its new release at serial 6.
  EXPECT_EQ(run.exit_code, 6) << run.Both();
  EXPECT_EQ(Published(*first)->serial, 6);
  EXPECT_EQ(Published(*second)->serial, 5);
  const std::string port = std::to_string(first->Port());
  EXPECT_NE(run.out.find("holds: 127.0.0.1:" + port + "/exemplo.com the new release (serial 6)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("holds: 127.0.0.1:" + std::to_string(second->Port()) +
                         "/exemplo.com what the lines above say"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("not published whole on 127.0.0.1:" + std::to_string(second->Port())),
            std::string::npos)
      << run.err;
}

// resign keeps the live release's files, raises the serial and writes the
// new lines; only the manifest and its signature go up.
TEST_F(PublishSteering, ResignKeepsTheFilesAndRaisesTheSerial) {
  const Key added = NewKey();
  Previous previous;
  previous.servers = {{"old.example.com", 21, {}}};
  auto server = Server(previous);
  // Copied before the run, because resign replaces the manifest this is later compared with.
  const ReleaseManifest before = *Published(*server);
  const std::optional<std::string> build = server->File("exemplo.com/web/cliente/kestrunen.exe");
  // resign is run directly and not through Publish, so the key file has to be written here. The
  // command takes no release folder: its file list comes from the live manifest.
  folder_.Write("maker.pem", kMain.pem);
  const ProgramRun run =
      RunTool({"resign", "--timeout", "5", "--signing-key", kMain.public_text, "--expires-in", "10",
               "--add-key", added.public_text, folder_ / "maker.pem", Url(*server)});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  const std::optional<ReleaseManifest> manifest = Published(*server);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->serial, 6);
  EXPECT_EQ(FileLines(*manifest), FileLines(before));
  EXPECT_TRUE(manifest->expires);
  EXPECT_EQ(manifest->keys, (std::vector<std::string>{kMain.public_text, added.public_text}));
  EXPECT_EQ(manifest->servers, previous.servers);
  EXPECT_EQ(server->File("exemplo.com/web/cliente/kestrunen.exe"), build);
  std::vector<std::string> stored;
  for (const std::string& command : server->Commands()) {
    // rfind with position 0 matches only at the start, so this keeps the commands that begin with
    // STOR.
    if (command.rfind("STOR ", 0) == 0) stored.push_back(command);
  }
  // The exact list shows that no build or report is sent again. It also fixes the order, the
  // manifest before its signature, both under temporary names.
  EXPECT_EQ(stored,
            (std::vector<std::string>{"STOR holder.txt", "STOR release.manifest.versao-partial.sig",
                                      "STOR release.manifest.sig.versao-partial.sig"}));
  EXPECT_NE(run.out.find("ok: the release is signed again"), std::string::npos) << run.out;

  // A live manifest no trusted key verifies is not signed again.
  Previous foreign;
  // The live manifest is signed by a key the command is not told of, while maker.pem and
  // --signing-key still match each other. The refusal can therefore only come from the manifest,
  // not from the signer.
  foreign.pem = NewKey().pem;
  auto other = Server(foreign);
  const ProgramRun refused = RunTool({"resign", "--timeout", "5", "--signing-key",
                                      kMain.public_text, folder_ / "maker.pem", Url(*other)});
  EXPECT_EQ(refused.exit_code, 5) << refused.Both();
  EXPECT_NE(refused.err.find("resign needs the live manifest"), std::string::npos) << refused.err;
  EXPECT_EQ(Published(*other)->serial, 5);
}

}  // namespace
}  // namespace versao
