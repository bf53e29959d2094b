// Which keys a manifest may be signed with, and what an accepted release
// leaves for the next run: the keys and servers it names, the bucket as it
// was.
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "server/release/public_keys.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

const char kOld[] = "old application";
const char kNewBuild[] = "new build, signed by the maker";

struct TrustRow {
  const char* name;
  std::string state;                     // versao.state before the run; empty: none
  std::string recovery_key;              // RecoveryKey in the settings; empty: none
  std::optional<std::string> signed_by;  // none: the settings' SigningKey
  bool updated;
};

TEST(ReleaseKeys, AManifestIsTrustedOnlyWhenATrustedKeySignedIt) {
  const std::string named = "serial 1\nkey " + kKey + "\n";
  const TrustRow rows[] = {
      {"nothing recorded: SigningKey", "", "", std::nullopt, true},
      {"nothing recorded: a key no release named yet", "", "", kKey, false},
      {"a named key", named, "", kKey, true},
      {"SigningKey once a release named the keys", named, "", std::nullopt, false},
      {"a key dropped or never named", named, "", kOtherKey, false},
      {"the recovery key, whatever was named", named, kOtherKey, kOtherKey, true},
      {"an unreadable state: SigningKey", "serial x\n", "", std::nullopt, true},
      // What an installer ships: a release signed long ago by a trusted key,
      // replayed, is still below it.
      {"a replay below a shipped versao.state", "serial 9\nkey " + kKey + "\nserver 127.0.0.1 1\n",
       "", kKey, false},
  };
  for (const TrustRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    if (!row.state.empty()) f.folder.Write("versao.state", row.state);
    if (!row.recovery_key.empty()) f.settings.RecoveryKey = *Base64Decode(row.recovery_key);
    f.manifest_signed_by = row.signed_by;
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? kNewBuild : kOld);
  }
}

struct RecordRow {
  const char* name;
  std::string before;
  std::vector<std::string> keys;
  std::vector<ManifestServer> servers;
  std::string after;
};

TEST(ReleaseKeys, AnAcceptedReleaseRecordsItsKeysAndServers) {
  const std::string serial = "serial " + std::to_string(kSerial) + "\n";
  const ManifestServer mirror{"ftp2.example.com", 21, {}};
  const RecordRow rows[] = {
      {"nothing named, nothing recorded", "", {}, {}, serial},
      {"keys and servers named",
       "serial 1\nbucket 17\n",
       {kKey, kOtherKey},
       {mirror},
       serial + "bucket 17\nkey " + kKey + "\nkey " + kOtherKey + "\nserver ftp2.example.com 21\n"},
      // The recorded server, closed, is tried first: the bucket that chose
      // it is drawn and kept.
      {"a release that names none keeps the recorded ones",
       "serial 1\nkey " + kKey + "\nserver 127.0.0.1 1\n",
       {},
       {},
       serial + "bucket 0\nkey " + kKey + "\nserver 127.0.0.1 1\n"},
      {"named keys replace the recorded set",
       "serial 1\nkey " + kKey + "\n",
       {kOtherKey},
       {},
       serial + "key " + kOtherKey + "\n"},
  };
  for (const RecordRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish("server copy", kNewBuild);
    if (!row.before.empty()) f.folder.Write("versao.state", row.before);
    f.release.keys = row.keys;
    f.release.servers = row.servers;
    // Signed by a key this installation trusts now.
    if (row.before.find("key ") != std::string::npos) f.manifest_signed_by = kKey;
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), kNewBuild);
    EXPECT_EQ(f.folder.Read("versao.state"), row.after);
  }
}

// The keys of a refused release are never recorded; an installation that
// is already current records them as an update does.
TEST(ReleaseKeys, OnlyAnAcceptedReleaseIsRecorded) {
  for (bool current : {false, true}) {
    SCOPED_TRACE(current ? "already current" : "refused: signed by an unknown key");
    UpdateFixture f;
    f.folder.Write("kestrune.exe", current ? kNewBuild : kOld);
    f.Publish("server copy", kNewBuild);
    f.release.keys = {kOtherKey};
    if (!current) f.manifest_signed_by = kKey;
    f.Run();
    EXPECT_EQ(f.folder.Read("versao.state"),
              current ? "serial " + std::to_string(kSerial) + "\nkey " + kOtherKey + "\n" : "");
  }
}

}  // namespace
}  // namespace versao::testing
