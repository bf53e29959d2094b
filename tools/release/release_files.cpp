#include "tools/release/release_files.h"

#include <algorithm>
#include <filesystem>

#include "platform/base64.h"
#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/signing.h"
#include "tools/commands/command_support.h"
#include "update/report_refresh.h"

namespace versao {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

ReleaseFile Entry(const std::filesystem::path& path, const std::string& subfolder) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error)
    throw EFOpenError("cannot read " + Quoted(Utf8FromPath(path)) + ": " + error.message());
  ReleaseFile file;
  file.local = Utf8FromPath(path);
  file.signature = file.local + ".sig";
  file.subfolder = subfolder;
  file.name = Utf8FromPath(path.filename());
  file.size = static_cast<std::int64_t>(size);
  return file;
}

// The refresh folder's files by name; what the refresh would not install
// (signatures, folders, names it skips) stays home.
void AddRefreshFolder(const std::filesystem::path& folder, const std::string& subfolder,
                      std::vector<ReleaseFile>& files) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = Utf8FromPath(entry.path().filename());
    if (!entry.is_regular_file() || EndsWith(name, ".sig") || !IsPlainFileName(name)) continue;
    names.push_back(entry.path());
  }
  std::sort(names.begin(), names.end());
  for (const auto& path : names) files.push_back(Entry(path, subfolder));
}

}  // namespace

std::vector<ReleaseFile> ReleaseFiles(const std::string& folder) {
  const std::filesystem::path root = PathFromUtf8(folder);
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    throw EFOpenError(Quoted(folder) + " is not a folder");
  }
  std::vector<ReleaseFile> files;
  AddRefreshFolder(root / "report", "report/", files);
  AddRefreshFolder(root / "schemas", "schemas/", files);
  for (const char* name : {"kestrune.exe", "kestrunen.exe"}) {
    const std::filesystem::path path = root / name;
    if (!std::filesystem::is_regular_file(path, error)) {
      throw EFOpenError(Quoted(folder) + " has no " + name);
    }
    ReleaseFile file = Entry(path, "cliente/");
    if (file.size == 0) throw EFOpenError(Quoted(file.local) + " is empty");
    files.push_back(std::move(file));
  }
  return files;
}

void CheckKeyBelongs(const std::string& private_key_pem, const Bytes& signing_key) {
  if (PublicKeyOfPrivateKey(private_key_pem) != signing_key) {
    throw ESigningError(
        "the key's signatures do not hold with SigningKey=" + Base64Encode(signing_key) +
        "; installations with it would refuse the "
        "release (wrong key file, or wrong SigningKey)");
  }
}

void SignRelease(std::vector<ReleaseFile>& files, const std::string& private_key_pem,
                 const Bytes& signing_key) {
  CheckKeyBelongs(private_key_pem, signing_key);
  for (ReleaseFile& file : files) {
    const Bytes signature = SignFile(private_key_pem, file.local);
    if (!SystemSignatureChecker().Verify(file.local, signature, signing_key)) {
      throw ESigningError("the new signature of " + Quoted(file.local) +
                          " does not verify; the file may have changed while it was read");
    }
    WriteFileAtomically(file.signature, std::string(signature.begin(), signature.end()));
    file.signature_size = static_cast<std::int64_t>(signature.size());
  }
}

}  // namespace versao
