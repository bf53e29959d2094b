/*
 * Checks that a file on the server arrives whole, carries a signature that holds and, where asked,
 * is not older than an installed application. CheckSignedDownload fetches the file into a
 * temporary copy and compares sizes, then CheckDownloaded fetches the signature and judges that
 * copy. The steps share one SignedDownloadCheck, which holds the connection, the display, the key
 * and the result lines. A failed check writes its line and returns false, which skips the checks
 * after it.
 */
#include "tools/server/signed_download_check.h"

#include <memory>

#include "platform/ecdsa_der.h"
#include "platform/failures.h"
#include "tools/release/release_version.h"
#include "tools/server/temporary_download.h"
#include "tools/support/command_support.h"
#include "update/update_run.h"

namespace versao {

namespace {

bool CheckSignature(SignedDownloadCheck& check, const std::string& name,
                    const std::string& downloaded) {
  const std::string signature_name = name + ".sig";
  std::string signature;
  check.display.Begin(signature_name);
  try {
    signature = check.ftp.GetToMemory(signature_name, kMaxSignatureBytes);
  } catch (const Exception& failure) {
    // The display is ended on this path as well as after the try, so each Begin has its End before
    // a result line is written.
    check.display.End();
    check.lines.Fail("cannot download " + signature_name + ": " + failure.Message());
    return false;
  }
  check.display.End();
  // Size comes before form: an empty file would otherwise be reported below as a broken DER
  // signature.
  const std::string size_problem =
      SignatureSizeProblem(signature_name, static_cast<std::int64_t>(signature.size()));
  if (!size_problem.empty()) {
    check.lines.Fail(size_problem);
    return false;
  }
  const Bytes der(signature.begin(), signature.end());
  // Only asks whether the bytes parse; the result is dropped and Verify gets the DER form. This
  // keeps a cut-off signature apart from one made with another key.
  if (!EcdsaSignatureRaw(der)) {
    check.lines.Fail(signature_name + " is not a DER ECDSA signature (" +
                     std::to_string(der.size()) +
                     " bytes: cut short, or not a signature); the updater would refuse " + name);
    return false;
  }
  // `downloaded` is the path of the local copy, not its contents.
  if (!SystemSignatureChecker().Verify(downloaded, der, check.key)) {
    check.lines.Fail("the signature in " + signature_name + " does not hold for " + name +
                     " with " + check.key_origin +
                     " (signed with another key, or the file changed after signing: the "
                     "updater would refuse it)");
    return false;
  }
  check.lines.Ok("the signature of " + name + " holds with " + check.key_origin);
  return true;
}

}  // namespace

// Returns an empty string when the size is acceptable. The limit is inclusive: exactly
// kMaxSignatureBytes passes, one byte more does not.
std::string SignatureSizeProblem(const std::string& name, std::int64_t size) {
  if (size == 0) {
    return name + " is empty (0 bytes; an upload cut short?): the updater would refuse the file";
  }
  if (size > static_cast<std::int64_t>(kMaxSignatureBytes)) {
    return name + " has " + std::to_string(size) + " bytes; the updater takes at most " +
           std::to_string(kMaxSignatureBytes);
  }
  return std::string();
}

bool CheckSignedDownload(SignedDownloadCheck& check, const std::string& name, std::int64_t size) {
  // Declared outside the try because the temporary copy must outlive it: CheckDownloaded still
  // reads from its path in the last line.
  std::unique_ptr<TemporaryDownload> download;
  try {
    download = std::make_unique<TemporaryDownload>(check.ftp, check.display);
  } catch (const std::exception& failure) {
    check.lines.Fail(std::string("no temporary folder for the download: ") + failure.what());
    return false;
  }
  std::string failure;
  if (!download->Fetch(name, size, failure)) {
    check.lines.Fail("cannot download " + name + ": " + failure);
    return false;
  }
  const std::int64_t got = download->Size();
  // With 1000 bytes expected and 990 received, the check ends here and the signature is never
  // fetched.
  if (got != size) {
    check.lines.Fail(name + " arrived with " + std::to_string(got) + " bytes; the server gave " +
                     std::to_string(size) + " (the updater would refuse it)");
    return false;
  }
  check.lines.Ok(name + " downloaded whole (" + std::to_string(got) + " bytes)");
  return CheckDownloaded(check, name, download->Path());
}

bool CheckDownloaded(SignedDownloadCheck& check, const std::string& name,
                     const std::string& downloaded) {
  bool passed = CheckSignature(check, name, downloaded);
  // Versions are compared only once the signature holds, and only when an installed application is
  // given; without one, the signature alone decides.
  if (passed && !check.installed_application.empty()) {
    const VersionVerdict verdict =
        CompareWithInstalled(downloaded, name, check.installed_application);
    if (verdict.older) {
      check.lines.Fail(verdict.text);
      passed = false;
    } else {
      check.lines.Ok(verdict.text);
    }
  }
  return passed;
}

}  // namespace versao
