/*
 * Hashes and counts a download's bytes as they arrive, so its size and SHA-256 can be held to a
 * manifest entry without reading the file back; a file already on disk is read and hashed instead.
 */
#include "update/entry_download.h"

#include "platform/read_only_file.h"
#include "platform/sha256.h"

namespace versao {

Arrival DownloadHashed(TIdFTP& ftp, const std::string& remote, const std::string& local,
                       std::int64_t limit) {
  Sha256 digest;
  Arrival arrival;
  ftp.Get(remote, local, false, false, limit, [&](const char* data, std::size_t size) {
    digest.Update(data, size);
    arrival.size += static_cast<std::int64_t>(size);
  });
  arrival.sha256 = digest.Finish();
  return arrival;
}

std::string PartialName(const std::string& path) {
  return path + kPartialSuffix;
}

std::string WithoutPartialSuffix(std::string text) {
  const std::string marker = std::string(kPartialSuffix) + "\"";
  const size_t at = text.find(marker);
  // The closing quote is part of the match but is kept: "a.exe.versao-part" becomes "a.exe", and a
  // suffix with no quote after it stays.
  if (at != std::string::npos) text.erase(at, marker.size() - 1);
  return text;
}

bool Matches(const Arrival& arrival, const ManifestFile& entry) {
  return arrival.size == entry.size && Sha256Hex(arrival.sha256) == entry.sha256;
}

bool FileMatches(const std::string& path, const ManifestFile& entry) {
  ReadOnlyFile file(path);
  // The size is compared first, so a file of another length is not hashed.
  if (!file.IsOpen() || static_cast<std::int64_t>(file.Size()) != entry.size) return false;
  const std::optional<Bytes> digest = Sha256OfFile(file);
  return digest && Sha256Hex(*digest) == entry.sha256;
}

}  // namespace versao
