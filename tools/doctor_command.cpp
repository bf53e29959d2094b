/*
 * Goes through the steps of an update from the customer's computer and prints a line for each
 * finding, without changing the installation. Doctor runs the steps in order, each needing what
 * the one before left behind: settings, month password, a resolved name, a login. The release
 * checks stop when that chain breaks, but the report refresh is judged in any case. All steps
 * share one FTP client and one failure count, and the count decides the exit code. Each line
 * passes through Redacted on its way out.
 */
#include "doctor_command.h"

#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "command_support.h"
#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "server/ftp/id_ftp.h"
#include "server/update_account.h"
#include "server/update_settings.h"
#include "update/report_refresh.h"
#include "update/update_run.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "doctor", "versao.ini",
    "What a support person runs on a customer's computer. With the settings\n"
    "file of an installation it checks, one line each (\"ok: ...\" or\n"
    "\"failed: ... reason\"), what an update will meet:\n"
    "  - the settings the updater needs, and this month's password slot;\n"
    "  - the server's name resolves, and the account logs in with that password;\n"
    "  - the client folder RemoteSiteFolder/web/cliente/ can be entered;\n"
    "  - kestrune.exe, kestrunen.exe and kestrunen.exe.sig are there (sizes);\n"
    "  - kestrunen.exe, downloaded to a temporary file, has the size the server\n"
    "    gives and its signature holds with the installation's SigningKey;\n"
    "  - when the installation has a \"Report\" folder without Report/versao.txt,\n"
    "    the report/ and schemas/ folders can be listed.\n"
    "Nothing in the installation folder is changed. Exits 0 when every check\n"
    "passed. No password is printed.\n"};

const char kApplication[] = "kestrune.exe";
const char kNew[] = "kestrunen.exe";
const char kSignature[] = "kestrunen.exe.sig";

// Two random draws in hex keep runs at the same time from sharing a name. Nothing is created yet,
// and a system without a usable temporary folder makes this throw, which CheckRelease catches.
std::string TemporaryDownloadPath() {
  std::random_device random;
  std::ostringstream name;
  name << "versao-doctor-" << std::hex << random() << random() << ".exe";
  return Utf8FromPath(std::filesystem::temp_directory_path() / name.str());
}

// One run over one installation. The flags for settings read and logged in record how far the
// chain got, so CheckRefresh can tell whether a server check makes sense.
class Doctor {
 public:
  explicit Doctor(std::string settings_path)
      : settings_path_(std::move(settings_path)), folder_(FolderOf(settings_path_)) {}

  int Run() {
    // The chain stops at the first step that fails, because a later one would only repeat the same
    // trouble in other words.
    if (ReadSettings() && Resolve() && Connect(ClientFolder(settings_), "the client folder")) {
      CheckRelease();
    }
    // Runs even after a failure above: whether a refresh is due can be seen from the local folder
    // alone.
    CheckRefresh();
    ftp_.Disconnect();
    if (failures_ == 0) return kExitOk;
    return Failed(
        kHelp, std::to_string(failures_) + (failures_ == 1 ? " check failed" : " checks failed"));
  }

 private:
  // No line ever shows the password, even when a server echoes it back.
  std::string Redacted(std::string text) const {
    const std::string& password = texts_.FtpPassword;
    // An empty password would be found at every position and the loop below would never end. It is
    // empty until the month's password has been chosen.
    if (password.empty()) return text;
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
      text.replace(at, password.size(), "********");
    }
    return text;
  }

  void Ok(const std::string& text) { std::cout << "ok: " << Redacted(OneLine(text)) << "\n"; }

  // The only place that raises the failure count, so a problem that must affect the exit code has
  // to be reported through here.
  void Fail(const std::string& text) {
    std::cout << "failed: " << Redacted(OneLine(text)) << "\n";
    ++failures_;
  }

  bool ReadSettings() {
    // Read once and used for the settings, the password slot and the printed line, so the three
    // agree even if the month turns during the run.
    const int month = SystemCalendar().LocalMonth();
    SettingsReading reading = ReadUpdateSettingsFile(settings_path_, month);
    bool usable = true;
    for (const SettingsProblem& problem : reading.problems) {
      // Problems that do not block an update are passed over. The blocking ones are all printed
      // before giving up, so they can be mended in one go.
      if (!problem.blocks_update) continue;
      Fail("settings: " + problem.text);
      usable = false;
    }
    if (!usable) return false;
    settings_ = std::move(reading.settings);
    // Fills texts_ with the password for this month; both the login and Redacted depend on it.
    ChooseMonthPassword(settings_, month, texts_);
    // Set only after usable settings, so CheckRefresh never works from half-read ones.
    settings_read_ = true;
    Ok("settings " + Quoted(settings_path_) + " can be used; month " + std::to_string(month) +
       " logs in with ServerPassword" + std::to_string(PasswordSlotForMonth(month)));
    return true;
  }

  bool Resolve() {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    // Only IPv4 is asked for, so a name with nothing but IPv6 addresses fails here. The port is
    // passed as a number, which needs no lookup of a service name.
    const auto results = resolver.resolve(asio::ip::tcp::v4(), settings_.ServerHost,
                                          std::to_string(settings_.ServerPort),
                                          asio::ip::resolver_base::numeric_service, error);
    if (error || results.empty()) {
      Fail(settings_.ServerHost + " does not resolve to an IPv4 address: " + error.message());
      return false;
    }
    Ok(settings_.ServerHost + " resolves to " + results.begin()->endpoint().address().to_string());
    return true;
  }

  // A fresh login, as each connection of an update makes it, then the folder.
  bool Connect(const std::string& remote_folder, const std::string& what) {
    const std::string server = settings_.ServerHost + ":" + std::to_string(settings_.ServerPort);
    // Ends the session of an earlier check, so each call logs in afresh.
    ftp_.Disconnect();
    // The updater's own waits, so a slow server shows here as it does there.
    SetUpConnection(ftp_, settings_, texts_, ServerTimeouts{});
    try {
      ftp_.Connect();
    } catch (const Exception& failure) {
      Fail("cannot log in to " + server + " as " + settings_.ServerUserName + ": " +
           failure.Message());
      return false;
    }
    // Later logins of the same run stay silent: the client folder and both refresh folders take
    // three logins, but only the first prints this line.
    if (!logged_in_) {
      Ok("logged in to " + server + " as " + settings_.ServerUserName);
      logged_in_ = true;
    }
    try {
      // The folder stays the current one afterwards; CheckPresent and the downloads use bare file
      // names and rely on it.
      ftp_.ChangeDir(remote_folder);
    } catch (const Exception& failure) {
      Fail("cannot enter " + what + " " + Quoted(remote_folder) + ": " + failure.Message());
      return false;
    }
    Ok("entered " + what + " " + Quoted(remote_folder));
    return true;
  }

  // The size the server gives, or -1 after a failed line.
  std::int64_t CheckPresent(const std::string& name) {
    std::int64_t size = -1;
    // A server can refuse the question or answer it without a size. The first throws and the
    // second gives a negative number, and each has its own line; both return -1.
    try {
      size = ftp_.Size(name);
    } catch (const Exception& failure) {
      Fail("cannot ask the size of " + name + ": " + failure.Message());
      return -1;
    }
    if (size < 0) {
      Fail(name + " is not in the client folder (no size from the server)");
      return -1;
    }
    Ok(name + " is there (" + std::to_string(size) + " bytes)");
    return size;
  }

  void CheckRelease() {
    // Only the line matters here; the size of the current application is not used further.
    CheckPresent(kApplication);
    const std::int64_t new_size = CheckPresent(kNew);
    const std::int64_t signature_size = CheckPresent(kSignature);
    if (signature_size > static_cast<std::int64_t>(kMaxSignatureBytes)) {
      Fail(std::string(kSignature) + " has " + std::to_string(signature_size) +
           " bytes; the updater takes at most " + std::to_string(kMaxSignatureBytes));
    }
    // Without the sizes of both files, or with a signature over the limit, the download would
    // prove nothing. Missing and oversized files already have their failed lines.
    if (new_size < 0 || signature_size <= 0 ||
        signature_size > static_cast<std::int64_t>(kMaxSignatureBytes)) {
      return;
    }
    std::string temporary;
    try {
      temporary = TemporaryDownloadPath();
    } catch (const std::exception& failure) {
      // Caught as std::exception because the filesystem library throws its own type, not
      // Exception.
      Fail(std::string("no temporary folder for the download: ") + failure.what());
      return;
    }
    CheckSignedDownload(temporary, new_size);
    // Done whatever the check found. The error code form keeps a file that never arrived from
    // ending the run with an exception.
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(temporary), ignored);
  }

  // Goes from cheap to costly: the download, its length, then the signature. Each failure returns,
  // since a cut file could not verify and a second line would hide the real cause.
  void CheckSignedDownload(const std::string& temporary, std::int64_t expected_size) {
    try {
      ftp_.Get(kNew, temporary, false, false);
    } catch (const Exception& failure) {
      Fail(std::string("cannot download ") + kNew + ": " + failure.Message());
      return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(PathFromUtf8(temporary), error);
    if (error || static_cast<std::int64_t>(size) != expected_size) {
      // When the size cannot be read, file_size returns its largest value, so 0 is printed
      // instead.
      Fail(std::string(kNew) + " arrived with " + std::to_string(error ? 0 : size) +
           " bytes; the server gave " + std::to_string(expected_size) +
           " (the updater would refuse it)");
      return;
    }
    Ok(std::string(kNew) + " downloaded whole (" + std::to_string(size) + " bytes)");
    std::string signature;
    try {
      // The limit is given again because the size the server stated earlier does not bind what it
      // sends now.
      signature = ftp_.GetToMemory(kSignature, kMaxSignatureBytes);
    } catch (const Exception& failure) {
      Fail(std::string("cannot download ") + kSignature + ": " + failure.Message());
      return;
    }
    const Bytes der(signature.begin(), signature.end());
    // Verify gets the file on the disk, so what is judged is the copy that arrived.
    if (der.empty() || !SystemSignatureChecker().Verify(temporary, der, settings_.SigningKey)) {
      Fail(std::string("the signature in ") + kSignature + " does not hold for " + kNew +
           " with the SigningKey of " + Quoted(settings_path_) + " (the updater would refuse it)");
      return;
    }
    Ok(std::string("the signature of ") + kNew + " holds with the SigningKey of " +
       Quoted(settings_path_));
  }

  // A refresh is due only when the Report folder exists and versao.txt does not. The two other
  // cases are good results and need no server.
  void CheckRefresh() {
    FileSystem& files = SystemFileSystem();
    const std::string report = folder_ + "Report";
    if (!files.IsFolder(report)) {
      Ok("no report refresh: the installation has no \"Report\" folder");
      return;
    }
    if (files.IsFile(report + PathSeparator() + "versao.txt")) {
      Ok("no report refresh: Report" + std::string(PathSeparator()) + "versao.txt is there");
      return;
    }
    // A login is enough: if it worked but the client folder could not be entered, the refresh
    // folders are still tried.
    if (!settings_read_ || !logged_in_) {
      Fail("the report refresh is due, and the server could not be reached to check it");
      return;
    }
    for (const char* subfolder : {"report/", "schemas/"}) {
      // Must be set before Connect, which hands texts_ to the connection set-up.
      texts_.RemoteSubfolder = subfolder;
      const std::string remote = RefreshFolder(settings_, subfolder);
      // The reason is already printed, and trouble with report/ does not keep schemas/ from being
      // checked.
      if (!Connect(remote, "the refresh folder")) continue;
      try {
        // Fills the listing that the loop below reads.
        ftp_.List("", false);
      } catch (const Exception& failure) {
        Fail("cannot list " + Quoted(remote) + ": " + failure.Message());
        continue;
      }
      size_t files_count = 0;
      size_t skipped = 0;
      for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
        // The condition picks which counter goes up: of five entries with one name that is not
        // plain, files_count becomes 4 and skipped 1.
        ++(IsPlainFileName(item.FileName) ? files_count : skipped);
      }
      std::string line = Quoted(remote) + " lists " + std::to_string(files_count) +
                         (files_count == 1 ? " file" : " files");
      if (skipped > 0) line += " (and " + std::to_string(skipped) + " names the refresh skips)";
      Ok(line);
    }
  }

  // Must stay declared before folder_, which is worked out from it: members are initialised in the
  // order of declaration, and the constructor's argument has been moved from by then.
  const std::string settings_path_;
  const std::string folder_;
  UpdateSettings settings_;
  ProgramTexts texts_;
  TIdFTP ftp_;
  bool settings_read_ = false;
  // Never goes back to false, so it says that a login worked once, not that the connection is open
  // now.
  bool logged_in_ = false;
  int failures_ = 0;
};

}  // namespace

int DoctorCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 1) return UsageError(kHelp, "expects one argument, the settings file");
  return Doctor(args[0]).Run();
}

}  // namespace versao
