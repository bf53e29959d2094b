#include "tools/commands/fetch_command.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/terminal.h"
#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"
#include "server/server_connection.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "tools/server/account_password.h"
#include "tools/server/fetch_progress.h"
#include "tools/server/ftp_url.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

const ToolOption kOptions[] = {
    {.name = "--settings",
     .kind = OptionKind::kPath,
     .value = "versao.ini",
     .help = "the installation's server and account with this month's\n"
             "password; NAME is then a file in the client folder\n"
             "(RemoteSiteFolder/web/cliente/).\n"},
};

const CommandHelp kHelp = {
    "fetch", "ftp://USER@HOST:PORT/path/to/file LOCAL | --settings versao.ini NAME LOCAL",
    "Downloads one file with the updater's own FTP client, as an update does:\n"
    "PASV to the server's own address, binary type, 32 KiB blocks, the same\n"
    "time-outs. The way to check that a server works with the updater.\n"
    "\n"
    "  ftp://USER@HOST:PORT/path/to/file  the account and the file; the port is\n"
    "      21 when left out, the user \"anonymous\". The password comes from the\n"
    "      environment variable VERSAO_FTP_PASSWORD, or is asked for on the\n"
    "      terminal; it is never taken from the address.\n"
    "  NAME  with --settings, the file in the client folder.\n"
    "  LOCAL  the new local file; an existing one is not replaced, and one that\n"
    "      this command created is removed again when the download fails, so a\n"
    "      retry starts clean.\n"
    "\n"
    "A progress line goes to stderr when it is a terminal. Exits 0 when the\n"
    "file arrived whole, 1 with the failure's text otherwise.\n",
    kOptions};

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// What both builders produce and Fetch needs. An empty `folder` means the file is fetched from the
// login folder; `connection` carries the password.
struct FetchJob {
  ConnectionProfile connection;
  std::string folder;
  std::string file;
  std::string local;
};

// False (with the exit code set) when the arguments do not make a job.
bool JobFromUrl(const std::vector<std::string>& args, FetchJob& job, int& exit_code) {
  if (args.size() != 2) {
    exit_code = UsageError(kHelp, "expected an ftp:// address and a local file");
    return false;
  }
  FtpUrl url;
  std::string error;
  if (!ParseFtpUrl(args[0], url, error)) {
    exit_code = UsageError(kHelp, error);
    return false;
  }
  // Only host, port and user come from the address; the other connection fields keep their
  // defaults unless a password is found below.
  job.connection.host = url.host;
  job.connection.port = url.port;
  job.connection.user = url.user;
  job.folder = url.folder;
  job.file = url.file;
  job.local = args[1];
  if (std::optional<std::string> password =
          AccountPassword(job.connection.user, job.connection.host)) {
    job.connection.password = *password;
    // The job now has its own copy for the login, so this one is wiped at once.
    WipeSecret(*password);
  } else if (job.connection.user != "anonymous") {
    // Only "anonymous" may go on without a password; any other user stops here, before a
    // connection is made.
    exit_code = Failed(kHelp, "no password: set VERSAO_FTP_PASSWORD or run on a terminal");
    return false;
  }
  return true;
}

// `args` are NAME and LOCAL.
bool JobFromSettings(const std::string& settings_path, const std::vector<std::string>& args,
                     FetchJob& job, int& exit_code) {
  if (args.size() != 2) {
    exit_code = UsageError(kHelp, "expected --settings versao.ini NAME LOCAL");
    return false;
  }
  try {
    // The month is read once and used both to load the settings and to choose the password, so the
    // two agree even if the month changes in between.
    const int month = SystemCalendar().LocalMonth();
    const UpdateSettings settings = LoadUpdateSettings(settings_path, month);
    ProgramTexts texts;
    ChooseMonthPassword(settings, month, texts);
    job.connection = UpdateConnectionProfile(
        settings, texts.FtpPassword, MergeTimeouts(SettingsTimeouts(settings), TimeoutChoice()));
    job.folder = ClientFolder(settings);
  } catch (const Exception& failure) {
    // Unusable settings are a failure of the run, not a usage error, so the help's argument rules
    // are not blamed.
    exit_code = Failed(kHelp, failure.Message());
    return false;
  }
  job.file = args[0];
  job.local = args[1];
  return true;
}

// Removes the local file after a failed download, unless it was there
// before: a part of a file under the name asked for would pass for the file,
// and would stop the next try with "Destination file already exists.".
class NewLocalFile {
 public:
  // Whether the file existed is recorded here, so the guard must be made before the download
  // creates the file.
  explicit NewLocalFile(const std::string& path) : path_(path), existed_(PathExists(path)) {}
  ~NewLocalFile() {
    if (!kept_ && !existed_) {
      // The overload with an error code does not throw for a failed removal; an exception leaving
      // a destructor would end the program.
      std::error_code ignored;
      std::filesystem::remove(PathFromUtf8(path_), ignored);
    }
  }
  // A copy would have its own kept_ flag, and its destructor could remove a file that the original
  // was told to keep.
  NewLocalFile(const NewLocalFile&) = delete;
  NewLocalFile& operator=(const NewLocalFile&) = delete;
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool existed_;
  bool kept_ = false;
};

int Fetch(const FetchJob& job) {
  // Declared before the FTP client and therefore destroyed after it, so the client is gone by the
  // time a partial file is removed.
  NewLocalFile local(job.local);
  const bool show_progress = IsTerminal(StandardStream::kError);
  TIdFTP ftp;
  std::int64_t received = 0;
  std::optional<ProgressDisplay> progress;
  // Remembers the latest count for the size check below, display or not. `progress` is tested
  // because it is made only after the size is known, and only on a terminal.
  ftp.SetOnWork([&](TIdFTP&, TWorkMode, std::int64_t count) {
    received = count;
    if (progress) progress->Update(count);
  });
  try {
    ConnectToServer(ftp, job.connection).ThrowIfFailed();
    if (!job.folder.empty()) ftp.ChangeDir(job.folder);
    const std::int64_t size = ftp.Size(job.file);
    if (show_progress) progress.emplace(size, kRedrawInterval);
    ftp.Get(job.file, job.local, false, false);
    if (progress) progress->Finish(received);
    // A negative size means the server gave none, and the comparison is skipped. With 1000
    // announced and 800 received the command fails, and the guard removes the short file.
    if (size >= 0 && received != size) {
      return Failed(kHelp, "received " + std::to_string(received) + " bytes of " +
                               std::to_string(size) + " that the server announced");
    }
  } catch (const Exception& failure) {
    // Closes the progress line before the error text is printed.
    if (progress) progress->Finish(received);
    return Failed(kHelp, failure.Message());
  }
  try {
    ftp.Disconnect();
  } catch (const Exception&) {
    // The file is whole; how the server takes the goodbye does not matter.
  }
  // Reached only after a complete transfer; a new return added above this line would have the file
  // removed.
  local.Keep();
  return kExitOk;
}

}  // namespace

int FetchCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  FetchJob job;
  int exit_code = kExitUsage;
  ToolArguments given;
  const std::string problem = ReadToolArguments(args, kOptions, given);
  if (!problem.empty()) return UsageError(kHelp, problem);
  // The presence of --settings alone picks the builder, and each builder checks the number of
  // positional arguments itself.
  const bool ready = given.Has("--settings") ? JobFromSettings(given.Text("--settings"),
                                                               given.Positional(), job, exit_code)
                                             : JobFromUrl(given.Positional(), job, exit_code);
  if (!ready) return exit_code;
  return Fetch(job);
}

}  // namespace versao
