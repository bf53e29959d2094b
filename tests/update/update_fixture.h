// A whole update in a temp folder against the scripted FTP server, with the
// window, pauses, month, process start and signature check recorded.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/progress_bar.h"
#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "platform/sha256.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"
#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "update/report_refresh.h"
#include "update/update_run.h"

namespace versao::testing {

inline constexpr const char* kUser = "kestrunefx";
inline constexpr const char* kPassword = "Abcde12!";
inline constexpr const char* kSupport = "Exemplo (11) 5555-5555 ou suporte@exemplo.com";
inline constexpr std::int64_t kSerial = 7;
inline const std::string kManifestPath = "exemplo.com/web/cliente/release.manifest";

class NoView : public ProgressBarView {
 public:
  void ShowBar() override {}
  void SetBarRange(std::int32_t, std::int32_t) override {}
  void SetBarPosition(std::int32_t) override {}
};

// The window as the run sees it; the bar keeps the window's own rules.
class RecordingShell : public UpdateShell {
 public:
  std::vector<std::string> captions;
  std::vector<std::string> boxes;
  int terminations = 0;
  NoView view;
  TProgressBar bar{view};

  void SetCaption(const std::string& text) override { captions.push_back(text); }
  void ProcessMessages() override {}
  void ShowProgressBar() override { bar.Show(); }
  void SetProgressMax(std::int32_t value) override { bar.SetMax(value); }
  void SetProgressPosition(std::int32_t value) override { bar.SetPosition(value); }
  void ShowMessage(const std::string& text) override { boxes.push_back(text); }
  void Terminate() override { ++terminations; }
};

class RecordingPauser : public Pauser {
 public:
  std::vector<int> pauses;
  // Sees each pause before it is recorded.
  std::function<void(int milliseconds)> on_pause;
  void Pause(int milliseconds) override {
    if (on_pause) on_pause(milliseconds);
    pauses.push_back(milliseconds);
  }
  int Total() const {
    int total = 0;
    for (int pause : pauses) total += pause;
    return total;
  }
};

class FixedCalendar : public Calendar {
 public:
  int month = 3;
  std::int64_t utc = 1797206400;  // 2026-12-14T00:00:00Z
  int LocalMonth() override { return month; }
  std::int64_t UtcSeconds() override { return utc; }
};

class RecordingStarter : public ProcessStarter {
 public:
  std::vector<std::string> started;  // what each started file held
  std::function<void()> on_start;    // sees each start first
  bool StartHidden(const std::string& path) override {
    if (on_start) on_start();
    std::ifstream in(path, std::ios::binary);
    started.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }
};

// Stands in for the crypto: a signature is good when it reads "signed:"
// followed by a digest of the file's exact contents and the key is the
// settings' key.
class FakeSignatures : public SignatureChecker {
 public:
  static std::string SignatureOf(const std::string& contents) {
    // As short as a real one, whatever the file's size: a digest of it.
    std::uint64_t digest = 14695981039346656037ull;
    for (unsigned char c : contents) digest = (digest ^ c) * 1099511628211ull;
    return "signed:" + std::to_string(digest) + ":" + std::to_string(contents.size());
  }
  // The signature of another key than the settings' {1, 2, 3}: that key's
  // base64 in it, so that only that key verifies it.
  static std::string SignatureBy(const std::string& key_base64, const std::string& contents) {
    return "signed-" + key_base64 + ":" + SignatureOf(contents);
  }
  // Bytes after a good signature are let through, so that only a cap can
  // refuse a padded one.
  bool VerifyBytes(std::string_view bytes, const Bytes& signature, const Bytes& key) override {
    const std::string expected = key == Bytes{1, 2, 3}
                                     ? SignatureOf(std::string(bytes))
                                     : SignatureBy(Base64Encode(key), std::string(bytes));
    return std::string(signature.begin(), signature.end()).rfind(expected, 0) == 0;
  }
  bool Verify(const std::string& path, const Bytes& signature, const Bytes& key) override {
    // Opened as the real check opens it: a name in the installation folder
    // matches without regard to case ("report/" finds "Report").
    ReadOnlyFile file(path);
    std::string contents(file.IsOpen() ? file.Size() : 0, '\0');
    if (!file.IsOpen() || !file.ReadAt(0, contents.data(), contents.size())) return false;
    const std::string expected = SignatureOf(contents);
    return key == Bytes{1, 2, 3} && std::string(signature.begin(), signature.end()) == expected;
  }
};

// The system's file operations, with chosen ones made to fail.
class FaultyFiles : public FileSystem {
 public:
  std::set<std::string> failing_deletes;     // file names
  std::map<std::string, int> failing_moves;  // "from>to" -> times it fails
  // "from>to" -> the text of the failure it throws, as a move the system
  // reports by an exception instead of false.
  std::map<std::string, std::string> throwing_moves;
  std::vector<std::string> moves;  // "from>to" of every move tried
  // Flushes and moves, in order, as "flush NAME", "flush folder", "move
  // FROM>TO".
  std::vector<std::string> durable_steps;
  // File names whose version another program keeps from being read.
  std::set<std::string> held_versions;
  FileSystem& real;

  explicit FaultyFiles(FileSystem& system = SystemFileSystem()) : real(system) {}

  bool IsFile(const std::string& path) override { return real.IsFile(path); }
  bool IsFolder(const std::string& path) override { return real.IsFolder(path); }
  bool Delete(const std::string& path) override {
    if (failing_deletes.count(NameOf(path))) return false;
    return real.Delete(path);
  }
  bool Move(const std::string& from, const std::string& to) override {
    moves.push_back(NameOf(from) + ">" + NameOf(to));
    durable_steps.push_back("move " + NameOf(from) + ">" + NameOf(to));
    auto failing = failing_moves.find(NameOf(from) + ">" + NameOf(to));
    if (failing != failing_moves.end() && failing->second > 0) {
      --failing->second;
      return false;
    }
    auto throwing = throwing_moves.find(NameOf(from) + ">" + NameOf(to));
    if (throwing != throwing_moves.end()) throw Exception(throwing->second);
    return real.Move(from, to);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    durable_steps.push_back("replace " + NameOf(from) + ">" + NameOf(to));
    return real.Replace(from, to);
  }
  bool Write(const std::string& path, const std::string& contents) override {
    durable_steps.push_back("write " + NameOf(path));
    return real.Write(path, contents);
  }
  std::int64_t OpenedSize(const std::string& path) override { return real.OpenedSize(path); }
  void CopyExecutableMode(const std::string& from, const std::string& to) override {
    real.CopyExecutableMode(from, to);
  }
  bool Flush(const std::string& path) override {
    durable_steps.push_back("flush " + NameOf(path));
    return real.Flush(path);
  }
  void FlushFolder(const std::string& folder) override {
    durable_steps.push_back("flush folder");
    real.FlushFolder(folder);
  }
  VersionReading ReadVersion(const std::string& path) override {
    if (held_versions.count(NameOf(path))) return {std::nullopt, true};
    return real.ReadVersion(path);
  }

 private:
  static std::string NameOf(const std::string& path) {
    return path.substr(path.find_last_of("/\\") + 1);
  }
};

struct UpdateFixture {
  TempFolder folder;
  FtpScriptServer server;
  TIdFTP ftp;
  RecordingShell shell;
  FaultyFiles files;
  RecordingPauser pauser;
  FixedCalendar calendar;
  RecordingStarter starter;
  FakeSignatures signatures;
  UpdateSettings settings;
  ProgramTexts texts;
  std::string failure;  // the message of a failure that left the run
  FtpTimeouts timeouts;
  // The release the server holds, served with Run() (and a refresh's own
  // fixture) unless `serve_manifest` is false.
  ReleaseManifest release = [] {
    ReleaseManifest manifest;
    manifest.serial = kSerial;
    return manifest;
  }();
  bool serve_manifest = true;
  std::optional<std::string> manifest_text;
  std::optional<std::string> manifest_signature;
  // The bucket a run draws when it needs one.
  std::function<int()> draw_bucket = [] { return 0; };
  // The base64 public key the manifest is signed with; none: the settings'.
  std::optional<std::string> manifest_signed_by;

  UpdateFixture() {
    server.SetAccount(kUser, kPassword);
    settings.ServerHost = "127.0.0.1";
    settings.ServerPort = server.Port();
    settings.ServerUserName = kUser;
    settings.ServerPasswords[PasswordSlotForMonth(calendar.month) - 1] = kPassword;
    settings.RemoteSiteFolder = "exemplo.com";
    settings.SupportContact = kSupport;
    settings.SigningKey = {1, 2, 3};
  }

  // Lists `path` in the release with the bytes of `contents`.
  void List(const std::string& path, const std::string& contents) {
    Unlist(path);
    release.files.push_back(Entry(path, contents));
  }
  void Unlist(const std::string& path) {
    std::erase_if(release.files, [&](const ManifestFile& file) { return file.path == path; });
  }
  static ManifestFile Entry(const std::string& path, const std::string& contents) {
    return {static_cast<std::int64_t>(contents.size()), Sha256Hex(Sha256Of(contents)), "-", path};
  }

  // A release on the server: its "kestrune.exe" and "kestrunen.exe", listed
  // in its manifest.
  void Publish(const std::string& server_copy, const std::string& new_build) {
    server.AddFile("kestrune.exe", server_copy);
    server.AddFile("kestrunen.exe", new_build);
    List("cliente/kestrune.exe", server_copy);
    List("cliente/kestrunen.exe", new_build);
  }

  // A file of both refresh folders (the scripted server has one name space),
  // listed in the manifest under each.
  void PublishRefreshFile(const std::string& name, const std::string& contents) {
    server.AddFile(name, contents);
    List("report/" + name, contents);
    List("schemas/" + name, contents);
  }

  // The manifest and its signature where the updater fetches them, from
  // `release` unless `manifest_text` says otherwise.
  void ServeManifest() {
    if (!serve_manifest) return;
    const std::string text = manifest_text.value_or(FormatReleaseManifest(release));
    server.AddFile(kManifestPath, text);
    server.AddFile(kManifestPath + ".sig",
                   manifest_signature.value_or(
                       manifest_signed_by ? FakeSignatures::SignatureBy(*manifest_signed_by, text)
                                          : FakeSignatures::SignatureOf(text)));
  }

  // Time passes only in the run's pauses, so that a busy server's window is
  // counted without real waits.
  BusyWaits busy_waits = {[this] {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(pauser.Total());
  }};

  UpdateEnvironment Environment() { return Environment(files); }
  // The same with other file operations (the system's, waiting by a holder).
  UpdateEnvironment Environment(FileSystem& with_files) {
    return {shell,    ftp,        with_files, pauser,
            calendar, starter,    signatures, folder.WithSeparator(),
            timeouts, busy_waits, draw_bucket};
  }

  void Run() { Run(files); }
  void Run(FileSystem& with_files) {
    ServeManifest();
    UpdateRun run(Environment(with_files), settings, texts);
    try {
      run.Execute();
    } catch (const Exception& left) {
      failure = left.Message();
    }
  }

  // The names of every RETR the server got, once the client has closed.
  std::vector<std::string> Retrieved() {
    ftp.Disconnect();
    std::vector<std::string> names;
    for (const std::string& command : server.Commands()) {
      if (command.rfind("RETR ", 0) == 0) names.push_back(command.substr(5));
    }
    return names;
  }

  // The executables of the folder and what each holds.
  std::map<std::string, std::string> Executables() const {
    std::map<std::string, std::string> found;
    for (const auto& [name, contents] : folder.Files()) {
      if (name.find(".exe") != std::string::npos) found[name] = contents;
    }
    return found;
  }
};

inline std::string FailureBox(const char* dashes) {
  return std::string(dashes) +
         " Não foi possível efetuar a atualização do sistema\rO sistema irá tentar na próxima "
         "abertura do programa\rCaso não consiga, for entrar em contato com \r" +
         kSupport;
}

}  // namespace versao::testing
