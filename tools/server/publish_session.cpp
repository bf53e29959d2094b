/*
 * Holds one FTP connection and keeps track of the folder it stands in. Connect comes first,
 * because it stores the login folder that later changes of folder start from. `current_` is the
 * last folder entered, which saves a repeated request its round trips; it is emptied before each
 * move and set only after success, so a failed move cannot leave a wrong folder remembered.
 */
#include "tools/server/publish_session.h"

#include "platform/failures.h"
#include "server/ftp/ftp_control.h"
#include "server/ftp/ftp_failures.h"
#include "server/server_connection.h"
#include "tools/support/command_support.h"
#include "update/report_refresh.h"

namespace versao {

std::string RemoteFolderOf(const PublishTarget& target, const std::string& subfolder) {
  // Slashes at the end are dropped before one is added: "site//" with "report/" gives
  // "site/web/report/", and an empty site folder gives "web/report/".
  std::string site = target.site_folder;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return (site.empty() ? std::string() : site + "/") + "web/" + subfolder;
}

PublishSession::PublishSession(const PublishTarget& target, CheckLines& lines, WaitDisplay& display,
                               InterruptWaker* waker)
    : target_(target),
      lines_(lines),
      display_(display),
      waker_(waker),
      uploader_(ftp_, target.Timeout()) {
  if (waker_ != nullptr) waker_->Watch(&ftp_.Control().Io());
}

PublishSession::~PublishSession() {
  // Done first, since the waker was given a pointer into `ftp_`, which is destroyed after this
  // body.
  if (waker_ != nullptr) waker_->Watch(nullptr);
  DropFailures([this] { ftp_.Disconnect(); });
}

void PublishSession::Connect(bool announce) {
  const std::string server =
      target_.connection.host + ":" + std::to_string(target_.connection.port);
  display_.Begin("logging in to " + server);
  try {
    ConnectToServer(ftp_, target_.connection).ThrowIfFailed();
    home_ = uploader_.CurrentFolder();
  } catch (const Exception& failure) {
    display_.End();
    const std::string text =
        "cannot log in to " + server + " as " + target_.connection.user + ": " + failure.Message();
    if (KindOfConnectFailure(failure) == ConnectFailure::kLoginRefused) throw ELoginRefused(text);
    throw Exception(text);
  }
  display_.End();
  if (announce) lines_.Ok("logged in to " + server + " as " + target_.connection.user);
}

void PublishSession::EnterHome() {
  // Stays empty after the move as well, so the next EnterExisting changes folder even for the one
  // entered before.
  current_.clear();
  try {
    ftp_.ChangeDir(home_);
  } catch (const Exception& failure) {
    throw Exception("cannot go back to the login folder " + Quoted(home_) + ": " +
                    failure.Message());
  }
}

bool PublishSession::EnterExisting(const std::string& folder) {
  if (folder == current_) return true;
  current_.clear();
  try {
    // A relative folder would otherwise be looked up inside the current one.
    ftp_.ChangeDir(home_);
    ftp_.ChangeDir(folder);
  } catch (const EIdFTPServiceNotAvailable& failure) {
    throw Exception("cannot enter " + Quoted(folder) + ": " + failure.Message());
  } catch (const EIdReplyRFCError& failure) {
    // A 550 gives false, while a 450 is thrown, since the folder may well be there.
    if (failure.ReplyCode() / 100 == 5) return false;
    throw Exception("cannot enter " + Quoted(folder) + ": " + failure.Message());
  } catch (const Exception& failure) {
    throw Exception("cannot enter " + Quoted(folder) + ": " + failure.Message());
  }
  current_ = folder;
  return true;
}

void PublishSession::EnterMaking(const std::string& folder) {
  if (folder == current_) return;
  current_.clear();
  try {
    ftp_.ChangeDir(home_);
    std::vector<std::string> made;
    uploader_.EnterMaking(folder, made);
    for (const std::string& part : made) lines_.Ok("made the folder " + Quoted(part));
  } catch (const Exception& failure) {
    throw Exception("cannot enter " + Quoted(folder) + ": " + failure.Message());
  }
  current_ = folder;
}

// `problem` is written only on a 5xx reply, so a caller that passes an empty string can tell a
// refused listing from an empty folder.
std::vector<std::string> PublishSession::ListHere(std::string& problem) {
  std::vector<std::string> names;
  try {
    ftp_.List("", false);
  } catch (const EIdFTPServiceNotAvailable&) {
    throw;
  } catch (const EIdReplyRFCError& failure) {
    if (failure.ReplyCode() / 100 != 5) throw;
    problem = failure.Message();
    return names;
  }
  for (const TIdFTPListItem& item : ftp_.DirectoryListing()) {
    if (IsPlainFileName(item.FileName)) names.push_back(item.FileName);
  }
  return names;
}

}  // namespace versao
