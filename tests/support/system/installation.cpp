/*
 * Sets up what the tests of the real updater run against: a signed release, a folder with the
 * updater beside the old application, and the means to start it and wait for it. A Release signs
 * its builds and its manifest with a key generated for it, and the public half goes into the
 * versao.ini of an installation. Publishing to a folder or to a scripted server puts out the same
 * contents. For processes an updater leaves behind, adoption comes before the start and the wait
 * for orphans after the updater's own.
 */
#include "support/system/installation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/base64.h"
#include "platform/sha256.h"
#include "platform/signing.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"

extern char** environ;

namespace versao::testing {

namespace fs = std::filesystem;

namespace {

// Throws on a file that cannot be opened, where TempFolder::Read gives an empty string: a missing
// build must not pass for an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spill(const std::string& path, const std::string& contents, fs::perms mode) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so the contents are written out and the file closed by the end of
  // this statement, before the mode is set.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  fs::permissions(path, mode);
}

const fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

}  // namespace

Release::Release(std::size_t padding, bool distinct_server_copy) {
  old_build = Slurp(FAKE_KESTRUNE_OLD);
  new_build = Slurp(FAKE_KESTRUNE_NEW) + std::string(padding, '\0');
  // With the suffix the server's copy is 11 bytes longer than the new build, so both its size and
  // its hash differ.
  server_copy = distinct_server_copy ? new_build + "server copy" : new_build;
  const SigningKeyPair key = GenerateSigningKey();
  signing_key_b64 = Base64Encode(key.public_key_spki);
  // Has to be set before the first Sign below, which signs with it.
  private_key_pem_ = key.private_key_pem;
  signature = Sign(new_build);
  // A real signature by the right key over other contents: well formed, but no match for the build
  // it is published beside.
  bad_signature = Sign(new_build + "tampered");
  ReleaseManifest listed;
  listed.serial = 1;
  // Sizes and hashes come from the final contents, padding and suffix included, so both builds
  // must be complete before this and the manifest formatted before it is signed.
  listed.files = {{static_cast<std::int64_t>(new_build.size()), Sha256Hex(Sha256Of(new_build)), "-",
                   "cliente/kestrunen.exe"},
                  {static_cast<std::int64_t>(server_copy.size()), Sha256Hex(Sha256Of(server_copy)),
                   "-", "cliente/kestrune.exe"}};
  manifest = FormatReleaseManifest(listed);
  manifest_signature = Sign(manifest);
  bad_manifest_signature = Sign(manifest + "tampered");
}

// SignFile takes a path, so the contents go through a scratch folder that is removed on return.
std::string Release::Sign(const std::string& contents) const {
  TempFolder scratch;
  scratch.Write("file", contents);
  const Bytes made = SignFile(private_key_pem_, scratch / "file");
  return std::string(made.begin(), made.end());
}

// When `signed_well` is false both signatures are replaced, while the builds and the manifest stay
// the same.
void Release::PublishInto(const std::string& root, bool signed_well) const {
  const std::string client = root + "/" + kSite + "/web/cliente/";
  Spill(client + "kestrune.exe", server_copy, kExecutable);
  Spill(client + "kestrunen.exe", new_build, kExecutable);
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
  Spill(client + "kestrunen.exe.sig", signed_well ? signature : bad_signature, readable);
  Spill(client + kManifestName, manifest, readable);
  Spill(client + kManifestSignatureName, signed_well ? manifest_signature : bad_manifest_signature,
        readable);
}

void Release::ServeFrom(FtpScriptServer& server, bool signed_well) const {
  server.AddFile("kestrune.exe", server_copy);
  server.AddFile("kestrunen.exe", new_build);
  server.AddFile("kestrunen.exe.sig", signed_well ? signature : bad_signature);
  const std::string client = std::string(kSite) + "/web/cliente/";
  server.AddFile(client + kManifestName, manifest);
  server.AddFile(client + kManifestSignatureName,
                 signed_well ? manifest_signature : bad_manifest_signature);
}

// The release is kept by reference, so it must outlive the installation: Holds and PointAt go back
// to it.
Installation::Installation(const Release& r, std::uint16_t port, const std::string& u,
                           const std::string& p)
    : release(r), user(u), password(p.empty() ? "guest@" : p) {
  fs::copy_file(VERSAO_BINARY, folder.Path() / "versao");
  Spill(folder / "kestrune.exe", release.old_build, kExecutable);
  PointAt(port);
}

Installation::Installation(const Release& r, std::uint16_t port, const std::string& u,
                           const std::string& p, const fs::path& at, const std::string& program)
    : folder(at), release(r), user(u), password(p.empty() ? "guest@" : p) {
  // copy_file throws when its target exists, so a folder given here must not already hold a file
  // named versao.
  fs::copy_file(program, folder.Path() / "versao");
  Spill(folder / "kestrune.exe", release.old_build, kExecutable);
  PointAt(port);
}

// The folder belongs to this object from here on and is removed with it, although it was laid out
// elsewhere.
Installation::Installation(const Release& r, const fs::path& at, const std::string& u,
                           const std::string& p)
    : folder(at), release(r), user(u), password(p.empty() ? "guest@" : p) {}

// Writes the whole of versao.ini anew, so a later call moves the installation to another port and
// drops any other change made to the file.
void Installation::PointAt(std::uint16_t port) {
  std::string settings = "[update]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(port) +
                         "\nServerUserName=" + user + "\n";
  // Each of the eight slots gets the same password, so it makes no difference which one is used.
  for (int slot = 1; slot <= 8; ++slot) {
    settings += "ServerPassword" + std::to_string(slot) + "=" + password + "\n";
  }
  settings += std::string("RemoteSiteFolder=") + kSite + "\n";
  settings += "SupportContact=Exemplo (11) 5555-5555 ou suporte@example.com\n";
  settings += "SigningKey=" + release.signing_key_b64 + "\n";
  Spill(folder / "versao.ini", settings, fs::perms::owner_read | fs::perms::owner_write);
}

// Compares whole contents, so a build cut off after 500 bytes is "other (500 bytes)", not "new". A
// distinct server copy is "other" as well.
std::string Installation::Holds(const std::string& name) const {
  if (!folder.Has(name)) return "absent";
  const std::string contents = folder.Read(name);
  if (contents == release.old_build) return "old";
  if (contents == release.new_build) return "new";
  return "other (" + std::to_string(contents.size()) + " bytes)";
}

std::string Installation::WaitForStartMarker(int milliseconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string marker = folder.Read("started.txt");
    // The newline marks the line as complete. Until it is there, a missing, empty or half-written
    // file just means another round; the newline itself is not returned.
    if (!marker.empty() && marker.back() == '\n') return marker.substr(0, marker.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Out of time: whatever is there is returned as it stands, so a failing test can print it.
  return folder.Read("started.txt");
}

std::uint16_t RefusingPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0, which has the kernel choose a free one; getsockname then
  // reads it back. The socket is bound but never listens.
  bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// The file actions run in the child in the order added: descriptors 0 to 2 are opened first, then
// everything from 3 up is closed. Returns -1 when the spawn fails.
pid_t StartUpdater(const Installation& installation, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Started as a user starts it, with nothing of the test's: the scripted
  // server's sockets (Asio opens them inheritable) would otherwise reach the
  // updater and, through it, the application it starts.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string program = installation.folder / "versao";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void AdoptOrphans() {
  // An orphan goes to the nearest subreaper among its ancestors instead of
  // init, and only its parent can wait for it.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

bool WaitForOrphans(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Takes any child, an updater included, and discards its status. An updater not yet waited for
    // would lose its exit code here.
    const pid_t ended = waitpid(-1, nullptr, WNOHANG);
    if (ended < 0 && errno == ECHILD) return true;
    // One was collected, so the next is tried at once, without a sleep or a look at the deadline.
    if (ended > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int WaitForUpdater(pid_t pid, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    // The loop goes on after the kill until waitpid collects the process, so `status` then tells
    // of the signal: SIGKILL is 9, which gives 137.
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace versao::testing
