// The release as this run trusts it: the signed manifest, fetched once per
// run over the first connection that logs in, and checked before a line of
// it is read. Every file the run or the refresh keeps must match an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"

namespace versao {

class TrustedRelease {
 public:
  // `accepted_serial` is the highest serial this installation accepted
  // before (0 when none): an older manifest is refused.
  TrustedRelease(SignatureChecker& signatures, const Bytes& signing_key,
                 std::int64_t accepted_serial)
      : signatures_(signatures), signing_key_(signing_key), accepted_serial_(accepted_serial) {}

  // Fetches the manifest and its signature by their paths from the login
  // folder, with `client_folder` as RemoteSiteFolder/web/cliente/, unless it
  // was fetched before. Only a connected client fetches; any failure of the
  // fetch on a reached server refuses the release.
  void FetchOnce(TIdFTP& ftp, const std::string& client_folder);

  bool Fetched() const { return state_ != State::kNotFetched; }
  bool Accepted() const { return state_ == State::kAccepted; }
  bool Refused() const { return state_ == State::kRefused; }

  // The entry under exactly `path` of an accepted manifest, or null.
  const ManifestFile* Find(const std::string& path) const;
  // The accepted manifest; only when Accepted().
  const ReleaseManifest& Manifest() const { return *manifest_; }

 private:
  enum class State { kNotFetched, kAccepted, kRefused };

  SignatureChecker& signatures_;
  const Bytes& signing_key_;
  std::int64_t accepted_serial_;
  State state_ = State::kNotFetched;
  std::optional<ReleaseManifest> manifest_;
};

// The serial that "versao.state" in `folder` holds; 0 when it is missing or
// cannot be read as one.
std::int64_t AcceptedSerial(const std::string& folder);

// Records `serial` in "versao.state" in `folder`, in one durable step.
// Returns whether it worked.
bool RecordAcceptedSerial(FileSystem& files, const std::string& folder, std::int64_t serial);

}  // namespace versao
