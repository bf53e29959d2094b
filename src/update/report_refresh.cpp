#include "update/report_refresh.h"

#include "platform/failures.h"
#include "platform/text.h"
#include "server/connection_profile.h"
#include "update/entry_download.h"

namespace versao {

namespace {

// Boxes of a folder shown one by one (refusals and failed downloads alike);
// the rest are counted in one box.
constexpr int kShownBoxes = 3;

std::string Refused(const std::string& local) {
  return "O arquivo \"" + local +
         "\" recebido do servidor não tem assinatura válida e não foi instalado.";
}

class FolderRefresh {
 public:
  FolderRefresh(const UpdateEnvironment& env, const TrustedRelease& release,
                const std::string& remote_subfolder)
      : env_(env),
        release_(release),
        remote_subfolder_(remote_subfolder),
        // Shown to the user, so in the system's own spelling throughout.
        local_folder_(env.folder + remote_subfolder.substr(0, remote_subfolder.size() - 1) +
                      PathSeparator()) {}

  void Run(const std::vector<TIdFTPListItem>& listing) {
    RemoveLeftovers();
    if (!release_.Accepted()) {
      // Without a release to hold the files to, none of them is installed.
      env_.shell.ShowMessage("Os arquivos de \"" + local_folder_ +
                             "\" recebidos do servidor não têm assinatura válida e não foram "
                             "instalados.");
      return;
    }
    for (const TIdFTPListItem& item : listing) {
      const std::string& name = item.FileName;
      // A name from the server never picks a path outside the sub-folder,
      // and a signature is never installed.
      if (!IsPlainFileName(name) || IsSignatureName(name)) continue;
      RefreshFile(name);
    }
    if (boxes_ > kShownBoxes) env_.shell.ShowMessage(MoreBoxes(boxes_ - kShownBoxes));
  }

 private:
  // A partial copy left by a run that was cut off is never a file of the
  // release: it goes when its folder is refreshed again.
  void RemoveLeftovers() {
    for (const std::string& name : env_.files.FileNames(local_folder_)) {
      if (EndsWith(AsciiLower(name), kPartialSuffix)) env_.files.Delete(local_folder_ + name);
    }
  }

  // The box that counts the rest: refusals only keep the refusal's words.
  std::string MoreBoxes(int more) const {
    if (!failed_download_) {
      return more == 1
                 ? "Mais 1 arquivo de \"" + local_folder_ +
                       "\" recebido do servidor não tem assinatura válida e não foi instalado."
                 : "Mais " + std::to_string(more) + " arquivos de \"" + local_folder_ +
                       "\" recebidos do servidor não têm assinatura válida e não foram "
                       "instalados.";
    }
    return more == 1 ? "Mais 1 arquivo de \"" + local_folder_ + "\" não foi instalado."
                     : "Mais " + std::to_string(more) + " arquivos de \"" + local_folder_ +
                           "\" não foram instalados.";
  }

  // A listing cannot flood the user, whatever kind of box each file earns.
  void Box(const std::string& text, bool failed_download) {
    failed_download_ = failed_download_ || failed_download;
    if (++boxes_ <= kShownBoxes) env_.shell.ShowMessage(text);
  }

  void Refuse(const std::string& local) { Box(Refused(local), false); }

  // Beside the local copy first, then over it once it has arrived whole and
  // matches its entry, so that a failed or refused download leaves the
  // previous copy as it was.
  void RefreshFile(const std::string& name) {
    const std::string local = local_folder_ + name;
    const ManifestFile* entry = release_.Find(remote_subfolder_ + name);
    if (entry == nullptr) {
      Refuse(local);
      return;
    }
    const std::string partial = PartialName(local);
    if (env_.files.IsFile(partial)) env_.files.Delete(partial);
    Arrival arrival;
    try {
      arrival = DownloadHashed(env_.ftp, name, partial, entry->size);
    } catch (const Exception& failure) {
      env_.files.Delete(partial);
      Box(WithoutPartialSuffix(failure.Message()), true);
      return;
    }
    if (!Matches(arrival, *entry)) {
      env_.files.Delete(partial);
      Refuse(local);
      return;
    }
    // Whole on the disk before it takes the name: a power cut leaves the old
    // copy or the new one.
    const bool in_place =
        env_.files.Flush(partial) && (env_.files.IsFile(local) ? env_.files.Replace(partial, local)
                                                               : env_.files.Move(partial, local));
    if (in_place) env_.files.FlushFolder(local_folder_);
    if (!in_place) {
      // The old copy cannot be removed (read-only, in use): it stays.
      env_.files.Delete(partial);
      Box("Destination file already exists.", true);
    }
  }

  const UpdateEnvironment& env_;
  const TrustedRelease& release_;
  std::string remote_subfolder_;
  std::string local_folder_;
  int boxes_ = 0;
  bool failed_download_ = false;
};

}  // namespace

bool IsSignatureName(const std::string& name) {
  return EndsWith(AsciiLower(name), ".sig");
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

void AtualizaReport(const UpdateEnvironment& env, const UpdateSettings& settings,
                    const ProgramTexts& texts, TrustedRelease& release, UpdateServers& servers) {
  TIdFTP& ftp = env.ftp;
  DropFailures([&] { ftp.Disconnect(); });
  if (servers.Connect(texts.FtpPassword, release).Connected()) {
    DropFailures([&] { ftp.ChangeDir(RefreshFolder(settings, texts.RemoteSubfolder)); });
  }
  ftp.List("", false);
  FolderRefresh(env, release, texts.RemoteSubfolder).Run(ftp.DirectoryListing());
  DropFailures([&] { ftp.Disconnect(); });
}

}  // namespace versao
