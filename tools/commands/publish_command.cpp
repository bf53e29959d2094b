#include "tools/commands/publish_command.h"

#include <charconv>
#include <iostream>

#include "platform/base64.h"
#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "platform/terminal.h"
#include "server/settings/update_settings.h"
#include "tools/commands/check_lines.h"
#include "tools/commands/command_support.h"
#include "tools/release/release_files.h"
#include "tools/release/signing_key_source.h"
#include "tools/server/account_password.h"
#include "tools/server/ftp_url.h"
#include "tools/server/release_upload.h"
#include "tools/server/wait_display.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "publish",
    "[--dry-run] [--timeout SECONDS] (--settings versao.ini | --signing-key KEY)\n"
    "       KEYFILE RELEASE ftp://USER@HOST[:PORT]/[REMOTESITEFOLDER]",
    "Signs a release and puts it on the update server in one step.\n"
    "\n"
    "  RELEASE   a folder with kestrunen.exe (the new build), kestrune.exe (the\n"
    "            build an installation without the application receives) and,\n"
    "            when the installations refresh them, report/ and schemas/\n"
    "            folders of files.\n"
    "  KEYFILE   the maker's private key (PEM, unencrypted PKCS#8 or SEC1).\n"
    "  --settings versao.ini | --signing-key KEY\n"
    "            the SigningKey the installations hold; publish refuses to start\n"
    "            when the key's signatures do not hold with it. With --settings\n"
    "            the address may leave out the folder: RemoteSiteFolder is taken.\n"
    "  ftp://USER@HOST[:PORT]/REMOTESITEFOLDER\n"
    "            an account that may write (upload, rename, delete, make\n"
    "            folders); files go to REMOTESITEFOLDER/web/cliente/, /web/report/\n"
    "            and /web/schemas/. The password comes from VERSAO_FTP_PASSWORD\n"
    "            or is asked for on the terminal; never from the address.\n"
    "\n"
    "Each file is signed (FILE.sig written beside it in RELEASE, and uploaded\n"
    "beside the file), uploaded under a temporary name (NAME.versao-partial.sig)\n"
    "in binary type, its size checked with SIZE, and only when every file is up\n"
    "renamed into place, each signature right after its file, kestrunen.exe\n"
    "last. Missing folders are made (web/cliente/, web/report/ and web/schemas/,\n"
    "even empty); temporaries of an earlier publish are removed.\n"
    "A failure leaves the names not yet renamed with the previous release and\n"
    "says which files were published. Afterwards every file is checked over a\n"
    "fresh login as doctor checks it (downloaded, size, signature); exits 0 only\n"
    "when all passed. --dry-run lists what it would do and sends nothing.\n"
    "--timeout bounds each wait for the server (default 120 s). A progress\n"
    "line shows on a terminal.\n"};

struct PublishArguments {
  bool dry_run = false;
  int timeout_seconds = 120;
  std::string settings;
  std::string signing_key;
  std::vector<std::string> positional;
};

// False, with the exit code, for arguments that make no publish.
bool ReadArguments(const std::vector<std::string>& args, PublishArguments& out, int& exit_code) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--dry-run") {
      out.dry_run = true;
    } else if ((arg == "--settings" || arg == "--signing-key" || arg == "--timeout") && has_value) {
      const std::string& value = args[++i];
      if (arg == "--settings") out.settings = value;
      if (arg == "--signing-key") out.signing_key = value;
      if (arg == "--timeout") {
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), out.timeout_seconds);
        if (error != std::errc() || end != value.data() + value.size() || out.timeout_seconds < 1 ||
            out.timeout_seconds > 3600) {
          exit_code = UsageError(kHelp, "--timeout takes a number of seconds from 1 to 3600");
          return false;
        }
      }
    } else if (arg.rfind("--", 0) == 0) {
      exit_code = UsageError(kHelp, "unknown option or missing value: " + arg);
      return false;
    } else {
      out.positional.push_back(arg);
    }
  }
  if (out.positional.size() != 3) {
    exit_code =
        UsageError(kHelp, "expects the key file, the release folder and the ftp:// address");
    return false;
  }
  if (out.settings.empty() == out.signing_key.empty()) {
    exit_code = UsageError(kHelp, "expects one of --settings versao.ini or --signing-key KEY");
    return false;
  }
  return true;
}

}  // namespace

int PublishCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  PublishArguments arguments;
  int exit_code = kExitUsage;
  if (!ReadArguments(args, arguments, exit_code)) return exit_code;
  const std::string& key_file = arguments.positional[0];
  const std::string& release = arguments.positional[1];

  FtpUrl url;
  std::string error;
  if (!ParseFtpFolderUrl(arguments.positional[2], url, error)) return UsageError(kHelp, error);
  PublishTarget target;
  target.connection.host = url.host;
  target.connection.port = url.port;
  target.connection.user = url.user;
  target.connection.timeouts = EveryWaitWithin(arguments.timeout_seconds);
  target.site_folder = url.folder;

  std::optional<Bytes> signing_key;
  std::string key_origin;
  if (!arguments.settings.empty()) {
    signing_key = KeyFromSettings(arguments.settings, error);
    if (!signing_key) return Failed(kHelp, error);
    key_origin = "the SigningKey of " + Quoted(arguments.settings);
    if (target.site_folder.empty()) {
      target.site_folder = ReadUpdateSettingsFile(arguments.settings, SystemCalendar().LocalMonth())
                               .settings.RemoteSiteFolder;
    }
  } else {
    signing_key = KeyFromText(arguments.signing_key);
    if (!signing_key) {
      return Failed(kHelp,
                    Quoted(arguments.signing_key) + " is not a base64 ECDSA P-256 SigningKey");
    }
    key_origin = "the SigningKey given";
  }
  if (target.site_folder.empty() || target.site_folder == "/") {
    return UsageError(kHelp, "the address names no RemoteSiteFolder");
  }

  SecretText key;
  if (!PathExists(key_file) || !ReadWholeFile(key_file, key.text)) {
    return Failed(kHelp, "cannot read the key file " + Quoted(key_file));
  }
  std::vector<ReleaseFile> files;
  try {
    files = ReleaseFiles(release);
    CheckKeyBelongs(key.text, *signing_key);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message() + "; nothing was sent");
  }
  if (arguments.dry_run) {
    PrintPublishPlan(target, files);
    return kExitOk;
  }
  // Asked for before the signing, which takes a while for a large build.
  std::optional<std::string> password =
      AccountPassword(target.connection.user, target.connection.host);
  if (!password) {
    return Failed(kHelp, "no password: set VERSAO_FTP_PASSWORD or run on a terminal");
  }
  target.connection.password = *password;
  WipeSecret(*password);
  try {
    SignRelease(files, key.text, *signing_key);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message() + "; nothing was sent");
  }
  WipeSecret(key.text);
  CheckLines lines;
  lines.SetSecret(target.connection.password);
  lines.Ok("signed " + std::to_string(files.size()) + " files; each signature holds with " +
           key_origin);

  WaitDisplay display(IsTerminal(StandardStream::kError), target.Timeout());
  if (!UploadRelease(target, files, lines, display)) {
    return Failed(kHelp, "the release was not published whole (see the lines above)");
  }
  VerifyRelease(target, files, *signing_key, key_origin, lines, display);
  const int failures = lines.Failures();
  if (failures != 0) {
    return Failed(kHelp, "published, but " + std::to_string(failures) +
                             (failures == 1 ? " check" : " checks") +
                             " of what the server now holds failed");
  }
  std::cout << "ok: the release is published and every file checks out as the updater checks "
               "it\n";
  return kExitOk;
}

}  // namespace versao
