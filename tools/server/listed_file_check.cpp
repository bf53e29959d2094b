/*
 * Checks one listed file from the cheapest question to the dearest: the size the server gives,
 * then a bounded download, then its digest, version and signature. A failed comparison writes its
 * line and returns at once, so the later steps can rely on what the earlier ones proved; only a
 * differing file version is let through with a warning. The version and signature steps read the
 * copy held by one TemporaryDownload, which lives until CheckListedFile returns.
 */
#include "tools/server/listed_file_check.h"

#include <memory>

#include "platform/failures.h"
#include "platform/pe_version.h"
#include "platform/sha256.h"
#include "tools/release/release_version.h"
#include "tools/server/temporary_download.h"
#include "tools/support/command_support.h"

namespace versao {

// The limit itself still passes: 2147483647 gives an empty string, 2147483648 gives the problem
// text.
std::string BarSizeProblem(const std::string& name, std::int64_t size) {
  if (size <= kLargestBarSize) return std::string();
  return name + ": the server gives its size as " + std::to_string(size) +
         ", 2^31 or more: the updater stops on \"TProgressBar property out of range.\"";
}

bool CheckListedFile(ListedFileCheck& check, const ManifestFile& entry, const std::string& name) {
  SignedDownloadCheck& base = check.signed_check;
  CheckLines& lines = base.lines;
  std::int64_t size = -1;
  base.display.Begin("the size of " + name);
  try {
    size = base.ftp.Size(name);
  } catch (const Exception& failure) {
    base.display.End();
    lines.Fail("cannot ask the size of " + name + ": " + failure.Message());
    return false;
  }
  base.display.End();
  // A negative size is an answer, not a thrown failure, so it gets a message apart from the
  // question that failed above.
  if (size < 0) {
    lines.Fail(name + " is listed in the manifest but the server gives no size for it (not " +
               "there?): the updater would fail to download it");
    return false;
  }
  // Tested before the entry's size, because a file of 2^31 bytes fails here even when its entry
  // lists exactly that size.
  if (check.bar) {
    const std::string problem = BarSizeProblem(name, size);
    if (!problem.empty()) {
      lines.Fail(problem);
      return false;
    }
  }
  if (size != entry.size) {
    lines.Fail(name + " has " + std::to_string(size) + " bytes on the server; its manifest " +
               "entry lists " + std::to_string(entry.size) + " (the updater would refuse it)");
    return false;
  }

  // Held by pointer so that the try covers only the making of the temporary folder, while the
  // download outlives it.
  std::unique_ptr<TemporaryDownload> download;
  try {
    download = std::make_unique<TemporaryDownload>(base.ftp, base.display);
  } catch (const std::exception& failure) {
    lines.Fail(std::string("no temporary folder for the download: ") + failure.what());
    return false;
  }
  std::string failure;
  if (!download->Fetch(name, entry.size, failure)) {
    lines.Fail("cannot download " + name + ": " + failure);
    return false;
  }
  // The size asked above was only the server's word; this one counts the bytes that arrived.
  const std::int64_t got = download->Size();
  if (got != entry.size) {
    lines.Fail(name + " arrived with " + std::to_string(got) + " bytes; its manifest entry " +
               "lists " + std::to_string(entry.size) + " (the updater would refuse it)");
    return false;
  }
  lines.Ok(name + " downloaded whole (" + std::to_string(got) + " bytes)");
  const std::string& sha256 = download->Sha256();
  if (sha256 != entry.sha256) {
    lines.Fail(name + " does not match its manifest entry: its SHA-256 is " + sha256 +
               ", the manifest lists " + entry.sha256 + " (the updater would refuse it)");
    return false;
  }
  lines.Ok(name + " matches its manifest entry " + Quoted(entry.path) + " (size and SHA-256)");
  const std::string version = ManifestVersionText(PeFileVersionOfFile(download->Path()));
  if (version != entry.version) {
    lines.Warn(name + " has the file version " + version + "; its manifest entry says " +
               entry.version + " (the updater reads the file's own)");
  }
  // With the legacy signature the result is wholly CheckDownloaded's. Without it the version
  // comparison is made here, and with no installed application to compare with, the file has
  // already passed.
  if (check.legacy_signature) return CheckDownloaded(base, name, download->Path());
  if (base.installed_application.empty()) return true;
  const VersionVerdict verdict =
      CompareWithInstalled(download->Path(), name, base.installed_application);
  if (verdict.older) {
    lines.Fail(verdict.text);
    return false;
  }
  lines.Ok(verdict.text);
  return true;
}

}  // namespace versao
