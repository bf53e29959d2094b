#include "update/report_refresh.h"

#include <functional>

#include "platform/failures.h"
#include "platform/text.h"

namespace versao {

namespace {

// The new copy arrives under this suffix beside the old one.
const char kPartialSuffix[] = ".versao-part";

// A failure to create the partial file names the file the user knows.
std::string WithoutPartialSuffix(std::string text) {
  const std::string marker = std::string(kPartialSuffix) + "\"";
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.erase(at, marker.size() - 1);
  return text;
}

// The signature that the server holds beside the file; empty when there is
// none that fits.
Bytes FetchSignature(TIdFTP& ftp, const std::string& name) {
  try {
    const std::string bytes = ftp.GetToMemory(name + ".sig", kMaxSignatureBytes);
    return Bytes(bytes.begin(), bytes.end());
  } catch (const Exception&) {
    // Missing, refused or too large: the file that follows is not installed.
    return {};
  }
}

// Brings one file: beside the local copy first, then over it once it has
// arrived whole and its signature holds, so that a failed download or a file
// not signed with the maker's key leaves the previous copy as it was.
void RefreshFile(const UpdateEnvironment& env, const UpdateSettings& settings,
                 const std::string& name, const std::string& local) {
  const Bytes signature = FetchSignature(env.ftp, name);
  const std::string partial = local + kPartialSuffix;
  if (env.files.IsFile(partial)) env.files.Delete(partial);
  try {
    env.ftp.Get(name, partial, false, false);
  } catch (const Exception& failure) {
    env.files.Delete(partial);
    env.shell.ShowMessage(WithoutPartialSuffix(failure.Message()));
    return;
  }
  if (signature.empty() || !env.signatures.Verify(partial, signature, settings.SigningKey)) {
    env.files.Delete(partial);
    env.shell.ShowMessage("O arquivo \"" + local +
                          "\" recebido do servidor não tem assinatura válida e não foi instalado.");
    return;
  }
  const bool in_place =
      env.files.IsFile(local) ? env.files.Replace(partial, local) : env.files.Move(partial, local);
  if (!in_place) {
    // The old copy cannot be removed (read-only, in use): it stays.
    env.files.Delete(partial);
    env.shell.ShowMessage("Destination file already exists.");
  }
}

}  // namespace

bool IsSignatureName(const std::string& name) {
  const std::string lower = AsciiLower(name);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".sig") == 0;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

void AtualizaReport(const UpdateEnvironment& env, const UpdateSettings& settings,
                    const ProgramTexts& texts) {
  TIdFTP& ftp = env.ftp;
  DropFailures([&] { ftp.Disconnect(); });
  ApplyConnectionProfile(ftp, UpdateConnectionProfile(settings, texts.FtpPassword, env.timeouts));
  DropFailures([&] { ftp.Connect(); });
  if (ftp.Connected()) {
    DropFailures([&] { ftp.ChangeDir(RefreshFolder(settings, texts.RemoteSubfolder)); });
  }
  ftp.List("", false);
  const size_t count = ftp.DirectoryListing().size();
  for (size_t index = 0; index < count; ++index) {
    const std::string name = ftp.DirectoryListing()[index].FileName;
    // A name from the server never picks a path outside the sub-folder.
    if (!IsPlainFileName(name) || IsSignatureName(name)) continue;
    RefreshFile(env, settings, name, env.folder + texts.RemoteSubfolder + name);
  }
  DropFailures([&] { ftp.Disconnect(); });
}

}  // namespace versao
