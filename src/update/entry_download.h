// Downloads held to a manifest entry: bounded, hashed as the bytes arrive,
// and judged by size and SHA-256 only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "platform/files.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"

namespace versao {

// What a download kept: its size and the SHA-256 of its bytes.
struct Arrival {
  std::int64_t size = 0;
  Bytes sha256;
};

// Downloads `remote` (a name in the current remote folder) into the new file
// `local`, keeping at most `limit` bytes. Fails as TIdFTP::Get fails; what
// arrived stays in the file.
Arrival DownloadHashed(TIdFTP& ftp, const std::string& remote, const std::string& local,
                       std::int64_t limit);

// The name a download arrives under, beside its final one, until it is
// whole and on the disk.
inline constexpr const char kPartialSuffix[] = ".versao-part";
std::string PartialName(const std::string& path);

// A download's failure text names the file the user knows, not its part.
std::string WithoutPartialSuffix(std::string text);

// Whether the bytes are those the entry lists.
bool Matches(const Arrival& arrival, const ManifestFile& entry);

// Whether the local file holds exactly the bytes the entry lists.
bool FileMatches(const std::string& path, const ManifestFile& entry);

}  // namespace versao
