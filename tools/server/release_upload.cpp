#include "tools/server/release_upload.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "platform/failures.h"
#include "platform/secret.h"
#include "server/ftp/ftp_failures.h"
#include "tools/commands/command_support.h"
#include "tools/server/ftp_uploader.h"
#include "tools/server/signed_download_check.h"

namespace versao {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Partial(const std::string& name) {
  return name + kPartialSuffix;
}

// One logged-in connection and the folder it is in.
class Session {
 public:
  Session(const PublishTarget& target, CheckLines& lines, WaitDisplay& display)
      : target_(target), lines_(lines), display_(display), uploader_(ftp_, target.Timeout()) {
    ApplyConnectionProfile(ftp_, target.connection);
  }
  ~Session() {
    try {
      ftp_.Disconnect();
    } catch (const Exception&) {
    }
  }

  void Connect() {
    const std::string server =
        target_.connection.host + ":" + std::to_string(target_.connection.port);
    display_.Begin("logging in to " + server);
    try {
      ftp_.Connect();
      home_ = uploader_.CurrentFolder();
    } catch (const Exception& failure) {
      display_.End();
      throw Exception("cannot log in to " + server + " as " + target_.connection.user + ": " +
                      failure.Message());
    }
    display_.End();
    lines_.Ok("logged in to " + server + " as " + target_.connection.user);
  }

  // Enters the folder of a file, from the login folder, making what is
  // missing when `make` is set.
  void Enter(const std::string& folder, bool make) {
    if (folder == current_) return;
    current_.clear();
    try {
      ftp_.ChangeDir(home_);
      if (make) {
        std::vector<std::string> made;
        uploader_.EnterMaking(folder, made);
        for (const std::string& part : made) lines_.Ok("made the folder " + Quoted(part));
      } else {
        ftp_.ChangeDir(folder);
      }
    } catch (const Exception& failure) {
      throw Exception("cannot enter " + Quoted(folder) + ": " + failure.Message());
    }
    current_ = folder;
  }

  TIdFTP& Ftp() { return ftp_; }
  FtpUploader& Uploader() { return uploader_; }

 private:
  const PublishTarget& target_;
  CheckLines& lines_;
  WaitDisplay& display_;
  TIdFTP ftp_;
  FtpUploader uploader_;
  std::string home_;
  std::string current_;
};

// The temporaries of an earlier publish that stopped half-way. Some servers
// refuse to list an empty folder (550 "No files found"): nothing to remove
// then, and no reason to stop.
void RemoveLeftovers(Session& session, const std::string& folder, CheckLines& lines) {
  try {
    session.Ftp().List("", false);
  } catch (const EIdFTPServiceNotAvailable&) {
    throw;
  } catch (const EIdReplyRFCError& failure) {
    lines.Warn("cannot list " + Quoted(folder) +
               " for temporaries of an earlier publish: " + failure.Message());
    return;
  }
  for (const TIdFTPListItem& item : session.Ftp().DirectoryListing()) {
    if (!EndsWith(item.FileName, kPartialSuffix)) continue;
    session.Uploader().Delete(item.FileName);
    lines.Ok("removed " + Quoted(folder + item.FileName) + ", left by an earlier publish");
  }
}

void UploadChecked(Session& session, const std::string& local, const std::string& remote,
                   std::int64_t size, const std::string& folder, WaitDisplay& display) {
  display.Begin(Quoted(folder + remote), size);
  try {
    session.Uploader().Store(local, Partial(remote),
                             [&display](std::int64_t sent) { display.Progress(sent); });
  } catch (const Exception& failure) {
    display.End();
    throw Exception("cannot upload " + Quoted(local) + " to " + Quoted(folder) + ": " +
                    failure.Message());
  }
  display.End();
  const std::int64_t stored = session.Ftp().Size(Partial(remote));
  if (stored != size) {
    throw Exception("the server holds " + std::to_string(stored) + " bytes of " +
                    Quoted(folder + Partial(remote)) + " after the upload of " +
                    std::to_string(size));
  }
}

}  // namespace

std::string RemoteFolderOf(const PublishTarget& target, const std::string& subfolder) {
  std::string site = target.site_folder;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return (site.empty() ? std::string() : site + "/") + "web/" + subfolder;
}

std::string RemoteFolderOf(const PublishTarget& target, const ReleaseFile& file) {
  return RemoteFolderOf(target, file.subfolder);
}

void PrintPublishPlan(const PublishTarget& target, const std::vector<ReleaseFile>& files) {
  std::cout << "would log in to " << target.connection.host << ":" << target.connection.port
            << " as " << target.connection.user << "\n";
  for (const ReleaseFile& file : files) {
    const std::string folder = RemoteFolderOf(target, file);
    std::cout << "would sign " << Quoted(file.local) << " (" << file.size << " bytes) into "
              << Quoted(file.signature) << "\n";
    std::cout << "would upload it and its signature to " << Quoted(folder) << " as "
              << Quoted(Partial(file.name)) << " and " << Quoted(Partial(file.name + ".sig"))
              << ", check their sizes\n";
  }
  for (const ReleaseFile& file : files) {
    std::cout << "would rename them to " << Quoted(RemoteFolderOf(target, file) + file.name)
              << " and its .sig\n";
  }
  std::cout << "would then download and verify what it published\n";
}

bool UploadRelease(const PublishTarget& target, const std::vector<ReleaseFile>& files,
                   CheckLines& lines, WaitDisplay& display) {
  Session session(target, lines, display);
  std::vector<std::string> published;
  bool renaming = false;
  try {
    session.Connect();
    // Both refresh folders exist even when the release has no such files:
    // an installation that cannot enter one lists whatever folder it is in
    // and would try to install what it finds there.
    for (const char* subfolder : {"report/", "schemas/", "cliente/"}) {
      const std::string folder = RemoteFolderOf(target, subfolder);
      session.Enter(folder, true);
      RemoveLeftovers(session, folder, lines);
    }
    const auto started = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    for (const ReleaseFile& file : files) {
      const std::string folder = RemoteFolderOf(target, file);
      session.Enter(folder, false);
      UploadChecked(session, file.local, file.name, file.size, folder, display);
      UploadChecked(session, file.signature, file.name + ".sig", file.signature_size, folder,
                    display);
      bytes += file.size + file.signature_size;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char speed[64];
    std::snprintf(speed, sizeof speed, "%.1f MiB in %.3f s, %.1f MiB/s", bytes / kMiB, seconds,
                  seconds > 0 ? bytes / kMiB / seconds : 0.0);
    lines.Ok("uploaded " + std::to_string(files.size() * 2) +
             " files under temporary names, sizes checked (" + speed + ")");
    renaming = true;
    for (const ReleaseFile& file : files) {
      const std::string folder = RemoteFolderOf(target, file);
      session.Enter(folder, false);
      try {
        session.Uploader().Rename(Partial(file.name), file.name);
        published.push_back(folder + file.name);
        session.Uploader().Rename(Partial(file.name + ".sig"), file.name + ".sig");
      } catch (const Exception& failure) {
        throw Exception("cannot rename into " + Quoted(folder + file.name) + ": " +
                        failure.Message());
      }
      std::cout << "published: " << folder << file.name << " and its signature\n";
    }
  } catch (const Exception& failure) {
    display.End();
    lines.Fail(failure.Message());
    if (published.empty()) {
      std::cout << "published: nothing; the server keeps the previous release"
                << (renaming ? "" : " (temporary files go with the next publish)") << "\n";
    } else {
      std::cout << "published before the failure:";
      for (const std::string& name : published) std::cout << " " << name;
      std::cout << "; every other name keeps the previous release\n";
    }
    return false;
  }
  return true;
}

void VerifyRelease(const PublishTarget& target, const std::vector<ReleaseFile>& files,
                   const Bytes& signing_key, const std::string& key_origin, CheckLines& lines,
                   WaitDisplay& display) {
  Session session(target, lines, display);
  try {
    session.Connect();
  } catch (const Exception& failure) {
    lines.Fail(failure.Message());
    return;
  }
  SignedDownloadCheck check{session.Ftp(), lines, display, signing_key, key_origin};
  for (const ReleaseFile& file : files) {
    const std::string folder = RemoteFolderOf(target, file);
    std::int64_t size = -1;
    try {
      session.Enter(folder, false);
      size = session.Ftp().Size(file.name);
    } catch (const Exception& failure) {
      lines.Fail("cannot check " + Quoted(folder + file.name) + ": " + failure.Message());
      continue;
    }
    if (size != file.size) {
      lines.Fail(Quoted(folder + file.name) + " has " + std::to_string(size) +
                 " bytes on the server; the release's has " + std::to_string(file.size));
      continue;
    }
    // The updater takes the server's copy of the application by its size
    // alone: the size is its whole check.
    if (file.name == "kestrune.exe") {
      lines.Ok(Quoted(folder + file.name) + " is there (" + std::to_string(size) + " bytes)");
      continue;
    }
    CheckSignedDownload(check, file.name, size);
  }
}

}  // namespace versao
