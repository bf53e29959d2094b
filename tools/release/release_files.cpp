/*
 * Takes a release folder through its stages on one vector of ReleaseFile. ReleaseFiles lists and
 * checks the folder, ReadVersions and DigestRelease fill in what the manifest needs, SignRelease
 * makes or keeps the signatures in memory, and WriteChangedSignatures puts the new ones on disk.
 * SignRelease needs the digests first; ReadVersions does not depend on them. Only the last stage
 * writes files, so a failure before it leaves the folder as it was. Versions and digests describe
 * a file as it was when read, so the folder must not change in between.
 */
#include "tools/release/release_files.h"

#include <algorithm>
#include <filesystem>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/pe_version.h"
#include "platform/sha256.h"
#include "platform/signing.h"
#include "platform/text.h"
#include "server/release/installation_names.h"
#include "server/release/release_manifest.h"
#include "tools/release/release_version.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// The updater's progress bar takes the size of kestrune.exe and
// kestrunen.exe as a signed 32-bit number.
constexpr std::int64_t kLargestBarSize = 0x7FFFFFFF;

// The order of these two arrays is the order of publishing: report, schemas, then the client files
// with the new build last.
const char* const kRefreshFolders[] = {"report", "schemas"};
const char* const kClientFiles[] = {kApplicationName, kNewBuildName};

// The comparison is exact, letter case included, so "Report" is not "report".
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* each) { return name == each; });
}

// `subfolder` must end in a slash, because ManifestPath joins it to the name as it is: "report/"
// and "a.fr3" give "report/a.fr3".
ReleaseFile Entry(const std::filesystem::path& path, const std::string& subfolder) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    throw EFOpenError("cannot read " + Quoted(Utf8FromPath(path)) + ": " + error.message());
  }
  ReleaseFile file;
  file.local = Utf8FromPath(path);
  // The suffix is added to the whole name, extension included: kestrunen.exe gets
  // kestrunen.exe.sig.
  file.signature = file.local + ".sig";
  file.subfolder = subfolder;
  file.name = Utf8FromPath(path.filename());
  file.size = static_cast<std::int64_t>(size);
  return file;
}

// The refresh folder's files by name; signatures stay home. What the
// refresh could not install under its name is an entry the release does not
// have.
void AddRefreshFolder(const std::filesystem::path& folder, const std::string& subfolder,
                      std::vector<ReleaseFile>& files, std::vector<std::string>& unknown) {
  std::error_code error;
  // A release may lack a refresh folder; it then adds no files and is no error.
  if (!std::filesystem::is_directory(folder, error)) return;
  std::vector<std::filesystem::path> names;
  // Entries that do not fit are gathered in `unknown` instead of thrown, so that the caller can
  // name them together. The name is tested before the ".sig" ending, so a signature with an
  // unusable name is reported too.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = Utf8FromPath(entry.path().filename());
    const std::string shown = Quoted(subfolder + name);
    if (entry.is_directory()) {
      unknown.push_back(shown + " (a folder inside " + subfolder + ")");
    } else if (!entry.is_regular_file()) {
      unknown.push_back(shown + " (not a regular file)");
    } else if (!IsManifestPathPart(name)) {
      unknown.push_back(shown + " (a name the updater cannot install)");
    } else if (!EndsWith(name, ".sig")) {
      names.push_back(entry.path());
    }
  }
  // A directory iterator has no fixed order. Sorting gives the same folder the same publishing
  // order, and so the same order in the manifest, on every run.
  std::sort(names.begin(), names.end());
  for (const auto& path : names) files.push_back(Entry(path, subfolder));
}

}  // namespace

bool IsWrittenByTheTool(const std::string& top_level_name) {
  return IsOneOf(top_level_name, {kApplicationSignatureName, kNewBuildSignatureName, kManifestName,
                                  kManifestSignatureName});
}

// Stray entries are reported before the client files are looked for, so a folder with both
// problems names the strays first.
std::vector<ReleaseFile> ReleaseFiles(const std::string& folder) {
  const std::filesystem::path root = PathFromUtf8(folder);
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    throw EFOpenError(Quoted(folder) + " is not a folder");
  }
  std::vector<std::string> unknown;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = Utf8FromPath(entry.path().filename());
    const bool known_folder = entry.is_directory() && IsOneOf(name, {"report", "schemas"});
    const bool known_file =
        entry.is_regular_file() &&
        (IsOneOf(name, {kApplicationName, kNewBuildName}) || IsWrittenByTheTool(name));
    if (known_folder || known_file) continue;
    std::string why = entry.is_directory() ? " (a folder; a release has report/ and schemas/)"
                                           : std::string(" (a release has ") + kNewBuildName +
                                                 " and " + kApplicationName + ")";
    // A folder that differs only in letter case gets a more useful reason: "Report" in lower case
    // equals "report". A folder already named "report" was accepted above and does not get here.
    for (const char* refresh : kRefreshFolders) {
      if (entry.is_directory() && AsciiLower(name) == refresh) {
        why = std::string(" (the server's folder is ") + refresh + "/: name it so)";
      }
    }
    unknown.push_back(Quoted(name) + why);
  }
  std::vector<ReleaseFile> files;
  // Runs even when the top level already has stray entries, so that those inside the refresh
  // folders join the same message.
  for (const char* refresh : kRefreshFolders) {
    AddRefreshFolder(root / refresh, std::string(refresh) + "/", files, unknown);
  }
  if (!unknown.empty()) {
    std::sort(unknown.begin(), unknown.end());
    std::string list;
    for (const std::string& each : unknown) list += (list.empty() ? "" : ", ") + each;
    throw EFOpenError(Quoted(folder) + " holds what a release does not: " + list);
  }
  for (const char* name : kClientFiles) {
    const std::filesystem::path path = root / name;
    if (!std::filesystem::is_regular_file(path, error)) {
      throw EFOpenError(Quoted(folder) + " has no " + name);
    }
    ReleaseFile file = Entry(path, kManifestFolder);
    // Only the two client files must have content and stay under the size limit; files in the
    // refresh folders may be empty.
    if (file.size == 0) throw EFOpenError(Quoted(file.local) + " is empty");
    // A file of 2147483647 bytes still passes, and one of 2147483648 is refused.
    if (file.size > kLargestBarSize) {
      throw EFOpenError(Quoted(file.local) + " has " + std::to_string(file.size) +
                        " bytes: 2^31 or more, which stops every update on \"TProgressBar "
                        "property out of range.\"");
    }
    files.push_back(std::move(file));
  }
  return files;
}

void ReadVersions(std::vector<ReleaseFile>& files) {
  for (ReleaseFile& file : files) {
    const std::optional<FileVersion> version = PeFileVersionOfFile(file.local);
    file.version = ManifestVersionText(version);
    // An executable without a version is still marked as a PE. UnversionedExecutables needs this
    // to tell it from a plain data file, which has no version either.
    file.is_pe = version.has_value() || IsPeImageFile(file.local);
  }
}

void DigestRelease(std::vector<ReleaseFile>& files) {
  for (ReleaseFile& file : files) {
    const std::optional<Bytes> digest = Sha256OfFile(file.local);
    if (!digest) throw EFOpenError("cannot read " + Quoted(file.local) + " whole");
    file.sha256 = Sha256Hex(*digest);
  }
}

void CheckKeyBelongs(const std::string& private_key_pem, const Bytes& signing_key) {
  // Compares the derived public key with `signing_key` byte for byte, so a wrong key file shows
  // without making a signature.
  if (PublicKeyOfPrivateKey(private_key_pem) != signing_key) {
    throw ESigningError(
        "the key's signatures do not hold with SigningKey=" + Base64Encode(signing_key) +
        "; installations with it would refuse the "
        "release (wrong key file, or wrong SigningKey)");
  }
}

void SignRelease(std::vector<ReleaseFile>& files, const std::string& private_key_pem,
                 const Bytes& signing_key) {
  // Checked before the loop because the loop may keep every existing signature; a wrong private
  // key would then go unnoticed.
  CheckKeyBelongs(private_key_pem, signing_key);
  for (ReleaseFile& file : files) {
    const std::optional<Bytes> digest = ParseSha256Hex(file.sha256);
    if (!digest) throw EInvalidOperation("SignRelease before DigestRelease");
    // ECDSA signatures differ from run to run: one that still holds is kept,
    // so that an unchanged file keeps an unchanged .sig.
    std::string existing;
    // A signature that is missing, unreadable or no longer holds for the digest falls through and
    // is made anew.
    if (PathExists(file.signature) && ReadWholeFile(file.signature, existing) &&
        VerifySha256Signature(*digest, Bytes(existing.begin(), existing.end()), signing_key)) {
      file.signature_bytes.assign(existing.begin(), existing.end());
      file.signature_changed = false;
      continue;
    }
    const Bytes signature = SignSha256Digest(private_key_pem, *digest);
    // The new signature is checked with the public key before it is stored. A failure here may
    // leave earlier files signed in memory, but nothing has been written.
    if (!VerifySha256Signature(*digest, signature, signing_key)) {
      throw ESigningError("the new signature of " + Quoted(file.local) + " does not verify");
    }
    file.signature_bytes = signature;
    file.signature_changed = true;
  }
}

int WriteChangedSignatures(std::vector<ReleaseFile>& files) {
  int written = 0;
  for (ReleaseFile& file : files) {
    if (!file.signature_changed) continue;
    WriteFileAtomically(file.signature,
                        std::string(file.signature_bytes.begin(), file.signature_bytes.end()));
    // Cleared only after the write, so a second call writes nothing and returns 0. After a failed
    // write, another call goes on with the files still marked.
    file.signature_changed = false;
    ++written;
  }
  return written;
}

}  // namespace versao
