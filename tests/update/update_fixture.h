// A whole update in a temp folder against the scripted FTP server, with the
// window, pauses, month, process start and signature check recorded.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/progress_bar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "server/ftp/id_ftp.h"
#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "update/report_refresh.h"
#include "update/update_run.h"

namespace versao::testing {

inline constexpr const char* kUser = "kestrunefx";
inline constexpr const char* kPassword = "Abcde12!";
inline constexpr const char* kSupport = "Exemplo (11) 5555-5555 ou suporte@exemplo.com";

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
  void Pause(int milliseconds) override { pauses.push_back(milliseconds); }
  int Total() const {
    int total = 0;
    for (int pause : pauses) total += pause;
    return total;
  }
};

class FixedCalendar : public Calendar {
 public:
  int month = 3;
  int LocalMonth() override { return month; }
};

class RecordingStarter : public ProcessStarter {
 public:
  std::vector<std::string> started;  // what each started file held
  bool StartHidden(const std::string& path) override {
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
  std::vector<std::string> moves;            // "from>to" of every move tried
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
    auto failing = failing_moves.find(NameOf(from) + ">" + NameOf(to));
    if (failing != failing_moves.end() && failing->second > 0) {
      --failing->second;
      return false;
    }
    return real.Move(from, to);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return real.Replace(from, to);
  }
  std::int64_t OpenedSize(const std::string& path) override { return real.OpenedSize(path); }
  void CopyExecutableMode(const std::string& from, const std::string& to) override {
    real.CopyExecutableMode(from, to);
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

  // A release on the server: its "kestrune.exe", and a signed "kestrunen.exe".
  void Publish(const std::string& server_copy, const std::string& new_build) {
    server.AddFile("kestrune.exe", server_copy);
    server.AddFile("kestrunen.exe", new_build);
    server.AddFile("kestrunen.exe.sig", FakeSignatures::SignatureOf(new_build));
  }

  // A report or schema file on the server, with its signature beside it.
  void PublishSigned(const std::string& name, const std::string& contents) {
    server.AddFile(name, contents);
    server.AddFile(name + ".sig", FakeSignatures::SignatureOf(contents));
  }

  UpdateEnvironment Environment() {
    return {shell,   ftp, files, pauser, calendar, starter, signatures, folder.WithSeparator(),
            timeouts};
  }

  void Run() {
    UpdateRun run(Environment(), settings, texts);
    try {
      run.Execute();
    } catch (const Exception& left) {
      failure = left.Message();
    }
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
