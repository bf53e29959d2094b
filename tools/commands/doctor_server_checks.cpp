/*
 * Checks one update server over a live FTP session and reports each finding through the CheckLines
 * it was given. Run sets the order: name, login and client folder, release files, then the refresh
 * folders. Connect opens a new session on each call, and the first one bound for the client folder
 * also fetches the manifest. What early steps find stays in members for later ones: CheckRelease
 * sets manifest_, and CheckRefresh reads it together with logged_in_. Where manifest_ is empty,
 * files are judged by their own signatures instead of by manifest entries.
 */
#include "tools/commands/doctor_server_checks.h"

#include <iostream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/failures.h"
#include "platform/terminal.h"
#include "server/release/installation_names.h"
#include "server/server_connection.h"
#include "server/settings/update_account.h"
#include "tools/commands/doctor_manifest.h"
#include "tools/server/encoded_build_check.h"
#include "tools/server/listed_file_check.h"
#include "tools/server/signed_download_check.h"
#include "tools/support/command_support.h"
#include "tools/support/line_output.h"
#include "update/report_refresh.h"

namespace versao {

// Members are initialised in the order the class declares them, so profile_ is complete before
// display_ reads its timeouts; the moved-from `profile` must not be used there. `local` and
// `lines` are held by reference and must outlive this object.
ServerChecks::ServerChecks(LocalChecks& local, ConnectionProfile profile, CheckLines& lines)
    : local_(local),
      settings_(local.Settings()),
      profile_(std::move(profile)),
      lines_(lines),
      display_(IsTerminal(StandardStream::kError), profile_.timeouts) {}

void ServerChecks::Run() {
  // What failed on an earlier server says nothing about this one.
  lines_.Unblock();
  // Connect is tried only once the name resolves. If either fails, CheckRelease does not run and
  // manifest_ stays empty for the refresh checks.
  if (Resolve() && Connect(ClientFolder(settings_), "the client folder")) {
    CheckRelease();
  } else {
    lines_.CanRun("the release files in the client folder");
  }
  CheckRefresh();
  ftp_.Disconnect();
}

std::string ServerChecks::Server() const {
  return profile_.host + ":" + std::to_string(profile_.port);
}

// Asks for IPv4 addresses only. The port is passed as digits with numeric_service, so no service
// name is looked up, and the error_code overload reports a failure without throwing.
bool ServerChecks::Resolve() {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::error_code error;
  const auto results =
      resolver.resolve(asio::ip::tcp::v4(), profile_.host, std::to_string(profile_.port),
                       asio::ip::resolver_base::numeric_service, error);
  if (error || results.empty()) {
    lines_.Fail(profile_.host + " does not resolve to an IPv4 address: " + error.message(),
                "the server's name did not resolve");
    lines_.Cause(kExitServer);
    return false;
  }
  // Names only the first address, though the name may have several.
  lines_.Ok(profile_.host + " resolves to " + results.begin()->endpoint().address().to_string());
  return true;
}

// A fresh login, as each connection of an update makes it, then the folder.
bool ServerChecks::Connect(const std::string& remote_folder, const std::string& what) {
  // When the answer is no, the session is left just as it was.
  if (!lines_.CanRun("entering " + what + " " + Quoted(remote_folder))) return false;
  const std::string server = Server();
  // Drops the session left in an earlier folder, so that every call starts from the login folder
  // and `remote_folder` is entered from there.
  ftp_.Disconnect();
  // Each Begin on the display is closed by End on the normal path and in the catch, before a
  // result line is reported.
  display_.Begin("logging in to " + server);
  try {
    ConnectToServer(ftp_, profile_).ThrowIfFailed();
  } catch (const Exception& failure) {
    display_.End();
    lines_.Fail("cannot log in to " + server + " as " + profile_.user + ": " + failure.Message(),
                "the failed login");
    // A refused login and an unreachable server give different exit codes: kExitLogin only when
    // the server turned the account down, kExitServer for whatever else stopped the connection.
    lines_.Cause(KindOfConnectFailure(failure) == ConnectFailure::kLoginRefused ? kExitLogin
                                                                                : kExitServer);
    // The answer is dropped: without a login the folder cannot be entered either way.
    lines_.CanRun("entering " + what + " " + Quoted(remote_folder));
    return false;
  }
  display_.End();
  // The login is reported once per server, though Connect may log in again for each refresh
  // folder. The flag is never cleared, and CheckRefresh takes it as proof that the account works.
  if (!logged_in_) {
    lines_.Ok("logged in to " + server + " as " + profile_.user);
    logged_in_ = true;
  }
  // Has to come before ChangeDir, while the session still stands in the login folder.
  if (remote_folder == ClientFolder(settings_) && !manifest_fetched_) FetchManifest();
  display_.Begin("entering " + remote_folder);
  try {
    ftp_.ChangeDir(remote_folder);
  } catch (const Exception& failure) {
    display_.End();
    lines_.Fail("cannot enter " + what + " " + Quoted(remote_folder) + ": " + failure.Message(),
                "entering " + what + " failed");
    return false;
  }
  display_.End();
  lines_.Ok("entered " + what + " " + Quoted(remote_folder));
  return true;
}

// As the updater fetches it: once, right after the login, by its paths from
// the login folder.
void ServerChecks::FetchManifest() {
  // Set before the attempt, so a failed fetch is not tried a second time.
  manifest_fetched_ = true;
  display_.Begin(std::string("fetching ") + kManifestName);
  try {
    remote_manifest_ = FetchManifestTrusting(ftp_, local_.ManifestKeys(), ClientFolder(settings_));
  } catch (const Exception& failure) {
    // Kept rather than reported, so that Connect can still enter the folder; CheckRelease passes
    // the text on to CheckServerManifest.
    manifest_fetch_failure_ = failure.Message();
  }
  display_.End();
}

// The size the server gives, or -1 after a failed line.
std::int64_t ServerChecks::CheckPresent(const std::string& name, bool empty_is_fine) {
  if (!lines_.CanRun("the size of " + name)) return -1;
  std::int64_t size = -1;
  display_.Begin("the size of " + name);
  try {
    size = ftp_.Size(name);
  } catch (const Exception& failure) {
    display_.End();
    lines_.Fail("cannot ask the size of " + name + ": " + failure.Message(),
                "the server stopped answering");
    return -1;
  }
  display_.End();
  if (size < 0) {
    // What every customer then sees: the bar cannot take the size -1.
    lines_.Fail(name + " is not in the client folder (no size from the server; the updater " +
                "shows \"TProgressBar property out of range.\")");
    return -1;
  }
  // With empty_is_fine the size is returned unjudged and without an ok line, because the caller
  // has its own rule for it. A size of 0 thus fails for a build and gives -1, while for the
  // signature file 0 comes back and goes to SignatureSizeProblem.
  if (!empty_is_fine && !BarSizeProblem(name, size).empty()) {
    lines_.Fail(BarSizeProblem(name, size));
    return -1;
  }
  if (size == 0 && !empty_is_fine) {
    lines_.Fail(name + " is empty (0 bytes; an upload cut short?): the updater would install " +
                "nothing");
    return -1;
  }
  if (!empty_is_fine) {
    lines_.Ok(name + " is there (" + std::to_string(size) + " bytes)");
  }
  return size;
}

// Needs the session to stand in the client folder, where Connect left it: the sizes and the
// listing below are asked for by bare name.
void ServerChecks::CheckRelease() {
  // Comes first because the later steps choose their way by whether manifest_ is set.
  manifest_ = CheckServerManifest(remote_manifest_, manifest_fetch_failure_, lines_,
                                  local_.KeyOrigin(), local_.Folder(), local_.Now());
  const std::int64_t application_size = CheckPresent(kApplicationName, false);
  const std::int64_t new_size = CheckPresent(kNewBuildName, false);
  std::int64_t signature_size = CheckPresent(kNewBuildSignatureName, true);
  if (signature_size >= 0) {
    const std::string problem = SignatureSizeProblem(kNewBuildSignatureName, signature_size);
    if (problem.empty()) {
      lines_.Ok(std::string(kNewBuildSignatureName) + " is there (" +
                std::to_string(signature_size) + " bytes)");
    } else {
      lines_.Fail(problem);
      // A signature of the wrong size is treated like a missing one, so the single test below
      // covers both.
      signature_size = -1;
    }
  }
  const std::string download =
      std::string("the download of ") + kNewBuildName + " and its signature";
  if (new_size < 0 || signature_size < 0) {
    // The skipped line is printed only when nothing earlier already rules the download out.
    if (lines_.CanRun(download)) {
      PrintLine(LineKind::kSkipped, download + " (after the release files' problems)");
    }
  } else if (lines_.CanRun(download)) {
    SignedDownloadCheck check{ftp_,
                              lines_,
                              display_,
                              settings_.SigningKey,
                              local_.SigningKeyOrigin(),
                              local_.InstalledApplication()};
    // With a manifest the new build is held to its entry; without one, to its signature and the
    // size the server just gave.
    if (manifest_) {
      ListedFileCheck listed{check, true, true};
      CheckListedFile(listed, *manifest_->Find(kNewBuildPath), kNewBuildName);
    } else {
      CheckSignedDownload(check, kNewBuildName, new_size);
    }
  }
  if (manifest_ && application_size >= 0) CheckServerCopy();
  if (manifest_ && (!manifest_->patches.empty() || !manifest_->packed.empty()) &&
      lines_.CanRun("the patches and packed copies")) {
    EncodedBuildCheck check{ftp_, lines_, display_,
                            [this](const std::string& base, std::string& why_not) {
                              return local_.InstalledReference(base, why_not);
                            }};
    CheckEncodedBuilds(check, *manifest_);
  }
  if (manifest_) {
    std::string problem;
    std::vector<std::string> names;
    try {
      // List fills DirectoryListing, which the loop then reads; names that are not plain file
      // names are left out.
      ftp_.List("", false);
      for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
        if (IsPlainFileName(item.FileName)) names.push_back(item.FileName);
      }
    } catch (const Exception& failure) {
      // Only a warning, since the release files themselves have been checked by now.
      lines_.Warn("cannot list the client folder: " + failure.Message());
      return;
    }
    NameUnlisted(names, kManifestFolder, &*manifest_, false, lines_);
  }
}

// The server copy the updater keeps as 2kestrune.exe: copied from the
// installed build when that matches the manifest's entry, else
// downloaded and checked against it.
void ServerChecks::CheckServerCopy() {
  // A missing entry is a warning, not a failure: the updater then goes without this copy, and
  // there is nothing to compare.
  const ManifestFile* entry = manifest_->Find(kApplicationPath);
  if (entry == nullptr) {
    lines_.Warn(std::string(kManifestName) + " has no entry for " + kApplicationPath +
                ": the updater makes no server copy (" + kServerCopyName + ")");
    return;
  }
  local_.SayInstalledIsEntry(*entry);
  SignedDownloadCheck check{ftp_, lines_, display_, settings_.SigningKey,
                            local_.SigningKeyOrigin()};
  ListedFileCheck listed{check, true, false};
  CheckListedFile(listed, *entry, kApplicationName);
}

// There are three outcomes. Without a login no folder is visited; with a login but no refresh due,
// only unlisted names are reported, and only if there is a manifest; with a refresh due, both
// folders are entered and their files checked.
void ServerChecks::CheckRefresh() {
  const bool due = local_.CheckRefreshDue();
  // A refresh does not need the client folder: only the account.
  if (!logged_in_) {
    if (due) lines_.CanRun("the report refresh folders");
    return;
  }
  if (!due) {
    if (manifest_) NameUnlistedRefreshFiles();
    return;
  }
  // A failure in the client folder may still block the lines, and Connect would then return at its
  // first CanRun.
  lines_.Unblock();
  for (const char* subfolder : {"report/", "schemas/"}) {
    const std::string remote = RefreshFolder(settings_, subfolder);
    if (!Connect(remote, "the refresh folder")) {
      // Lets schemas/ be checked even when report/ could not be entered.
      lines_.Unblock();
      continue;
    }
    display_.Begin("listing " + remote);
    try {
      ftp_.List("", false);
    } catch (const Exception& failure) {
      display_.End();
      lines_.Fail("cannot list " + Quoted(remote) + ": " + failure.Message());
      continue;
    }
    display_.End();
    std::vector<std::string> names;
    // Counts the names left out, so the summary accounts for the whole listing: 3 files to install
    // and 2 others read "lists 3 files to install (and 2 names the refresh skips)".
    size_t skipped = 0;
    for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
      if (!IsPlainFileName(item.FileName)) {
        ++skipped;
      } else {
        names.push_back(item.FileName);
      }
    }
    // A null manifest tells NameUnlisted that there is nothing to compare with. Only the names it
    // returns are counted and checked below.
    const std::vector<std::string> listed =
        NameUnlisted(names, subfolder, manifest_ ? &*manifest_ : nullptr, true, lines_);
    std::string line = Quoted(remote) + " lists " + std::to_string(listed.size()) +
                       (listed.size() == 1 ? " file" : " files") + " to install";
    if (skipped > 0) line += " (and " + std::to_string(skipped) + " names the refresh skips)";
    lines_.Ok(line);
    local_.CheckLocalFolder(subfolder, listed.size());
    // The session still stands in this folder, so the files can be asked for by bare name.
    CheckRefreshFiles(subfolder, listed);
  }
}

// Without a refresh due, report/ and schemas/ matter to no installation
// now; what the manifest does not list there is named all the same, since
// every installation whose marker goes would refuse it with a box.
void ServerChecks::NameUnlistedRefreshFiles() {
  for (const char* subfolder : {"report/", "schemas/"}) {
    std::vector<std::string> names;
    try {
      // Connects directly instead of through Connect, so no login or folder lines appear. Each
      // folder needs a new login because its path starts from the login folder.
      ftp_.Disconnect();
      ConnectToServer(ftp_, profile_).ThrowIfFailed();
      ftp_.ChangeDir(RefreshFolder(settings_, subfolder));
      ftp_.List("", false);
      for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
        if (IsPlainFileName(item.FileName)) names.push_back(item.FileName);
      }
    } catch (const Exception&) {
      // Passed over in silence, as no refresh is due that would need the folder.
      continue;
    }
    // manifest_ must be set here; CheckRefresh calls this method only when it is.
    NameUnlisted(names, subfolder, &*manifest_, false, lines_);
  }
}

// Each file as the refresh takes it: installed only when the manifest lists
// it and it matches; without a manifest, when its N.sig holds (the
// previous updater's way).
void ServerChecks::CheckRefreshFiles(const std::string& subfolder,
                                     const std::vector<std::string>& names) {
  SignedDownloadCheck check{ftp_, lines_, display_, settings_.SigningKey,
                            local_.SigningKeyOrigin()};
  // With a manifest, each name must have an entry under `subfolder`, since the result of Find is
  // used without a test. CheckRefresh passes the names that NameUnlisted returned.
  for (const std::string& name : names) {
    if (manifest_) {
      ListedFileCheck listed{check, false, true};
      CheckListedFile(listed, *manifest_->Find(subfolder + name), name);
      continue;
    }
    std::int64_t size = -1;
    try {
      size = ftp_.Size(name);
    } catch (const Exception& failure) {
      lines_.Fail("cannot ask the size of " + name + ": " + failure.Message());
      // A size request that throws ends the whole folder, whereas a file without a size ends only
      // its own check.
      return;
    }
    if (size < 0) {
      lines_.Fail(name + " is listed but has no size (the refresh would fail to download it)");
      continue;
    }
    CheckSignedDownload(check, name, size);
  }
}

}  // namespace versao
