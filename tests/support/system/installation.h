// A temp installation of the built updater, and a signed release for a
// server's folder, for the tests that run the real binary.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace versao::testing {

class FtpScriptServer;

inline constexpr const char* kSite = "demo.example";

// The release: a key made for the test, the stand-in builds' contents.
struct Release {
  // The new build is padded with `padding` zero bytes (the stand-in runs all
  // the same), so that a download or a check can be caught half-way. The
  // server's kestrune.exe is the new build, as makers publish it, unless
  // `distinct_server_copy` makes it other bytes that must be downloaded.
  explicit Release(std::size_t padding = 100000, bool distinct_server_copy = false);
  std::string old_build;        // what "kestrune 1.0" holds
  std::string new_build;        // what "kestrune 2.0" holds
  std::string server_copy;      // the server's kestrune.exe
  std::string signing_key_b64;  // SigningKey= of the settings
  std::string signature;        // of new_build
  std::string bad_signature;    // of other bytes, by the same key
  // The manifest that lists both builds of the client folder as new_build,
  // its signature, and a signature of other bytes by the same key.
  std::string manifest;
  std::string manifest_signature;
  std::string bad_manifest_signature;

  // The client folder below `root` with kestrune.exe, kestrunen.exe and its
  // signature, and the manifest with its signature (the bad ones when
  // `signed_well` is false).
  void PublishInto(const std::string& root, bool signed_well) const;
  // The same files on a scripted server: the builds in its current folder,
  // the manifest under its path from the login folder.
  void ServeFrom(FtpScriptServer& server, bool signed_well) const;
  // The signature of other bytes by the release's key.
  std::string Sign(const std::string& contents) const;

 private:
  std::string private_key_pem_;
};

// The updater copied into a fresh folder beside the old application, with a
// settings file for the server at `port`.
struct Installation {
  // An empty password (an anonymous account) is written as "guest@".
  Installation(const Release& release, std::uint16_t port, const std::string& user,
               const std::string& password);
  // The same laid out at `folder` (made when missing), with `program` as the
  // updater's copy: on a file system of the test's own.
  Installation(const Release& release, std::uint16_t port, const std::string& user,
               const std::string& password, const std::filesystem::path& folder,
               const std::string& program);
  // The installation found at `folder` (a copy of one, as a power cut left
  // it), taken as it is: nothing is written there until PointAt.
  Installation(const Release& release, const std::filesystem::path& folder, const std::string& user,
               const std::string& password);
  void PointAt(std::uint16_t port);

  std::string Read(const std::string& name) const { return folder.Read(name); }
  // "old", "new", "absent" or "other": what a file of the folder holds, as a
  // test can compare and print it.
  std::string Holds(const std::string& name) const;
  bool Has(const std::string& name) const { return folder.Has(name); }
  // "kestrune 2.0 started" once the started application has written it.
  std::string WaitForStartMarker(int milliseconds) const;

  TempFolder folder;
  const Release& release;
  std::string user;
  std::string password;
};

// A loopback port with nobody listening: a connect there is refused.
std::uint16_t RefusingPort();

// Makes this process the parent of what an updater it started leaves running
// when it ends (the application it started), so that WaitForOrphans can wait
// for those too. Call it before starting the updaters.
void AdoptOrphans();
// Waits until every adopted process has ended, so that what each wrote is
// all there to count; false when one still runs after `seconds`. Call it
// once every updater has been waited for.
bool WaitForOrphans(int seconds = 60);

// Starts the updater of `installation`, stdin empty, stderr into `err_path`.
pid_t StartUpdater(const Installation& installation, const std::string& err_path);
// Waits for it; its exit code, or 128 + the signal. One that has not ended
// after `seconds` is killed (128 + SIGKILL).
int WaitForUpdater(pid_t pid, int seconds = 120);

}  // namespace versao::testing
