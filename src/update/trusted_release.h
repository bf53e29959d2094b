// The release as this run trusts it: the signed manifest, fetched once per
// run over the first connection that logs in to a server holding one it
// trusts, and checked before a line of it is read. Every file the run or the refresh keeps must match an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/signature.h"
#include "server/ftp/id_ftp.h"
#include "server/release/install_state.h"
#include "server/release/release_manifest.h"
#include "server/settings/update_settings.h"

namespace versao {

class TrustedRelease {
 public:
  // A manifest that one of `keys` verifies is trusted (TrustedKeys below);
  // `accepted_serial` is the highest serial this installation accepted
  // before (0 when none): an older manifest is refused, and so is one whose
  // expiry is before `now` (seconds since the Unix epoch, UTC).
  TrustedRelease(SignatureChecker& signatures, std::vector<Bytes> keys,
                 std::int64_t accepted_serial, std::int64_t now)
      : signatures_(signatures),
        keys_(std::move(keys)),
        accepted_serial_(accepted_serial),
        now_(now) {}

  // Fetches the manifest and its signature by their paths from the login
  // folder, with `client_folder` as RemoteSiteFolder/web/cliente/, unless it
  // was fetched before. Only a connected client fetches; any failure of the
  // fetch on a reached server refuses the release.
  void FetchOnce(TIdFTP& ftp, const std::string& client_folder);

  bool Fetched() const { return state_ != State::kNotFetched; }
  bool Accepted() const { return state_ == State::kAccepted; }
  bool Refused() const { return state_ == State::kRefused; }
  // Leaves a refused release unfetched, for the next server to offer its
  // own; an accepted one stays.
  void ForgetRefused() {
    if (Refused()) state_ = State::kNotFetched;
  }

  // The entry under exactly `path` of an accepted manifest, or null.
  const ManifestFile* Find(const std::string& path) const;
  // The accepted manifest; only when Accepted().
  const ReleaseManifest& Manifest() const { return *manifest_; }

 private:
  enum class State { kNotFetched, kAccepted, kRefused };

  bool Verifies(const std::string& text, const std::string& signature) const;

  SignatureChecker& signatures_;
  std::vector<Bytes> keys_;
  std::int64_t accepted_serial_;
  std::int64_t now_;
  State state_ = State::kNotFetched;
  std::optional<ReleaseManifest> manifest_;
};

// What "versao.state" in `folder` holds; an empty state (serial 0) when it
// is missing or cannot be read as one.
InstallState RecordedState(const std::string& folder);

// The keys that may sign this installation's next manifest: the keys the
// last accepted release named when it named any, else the settings'
// SigningKey; and always the settings' RecoveryKey when there is one.
std::vector<Bytes> TrustedKeys(const InstallState& recorded, const UpdateSettings& settings);

// Records an accepted `manifest` over `recorded` in "versao.state" in
// `folder`, in one durable step: its serial; its keys and its servers when
// it names any, else the recorded ones; the bucket as it was. Returns
// whether it worked.
bool RecordAcceptedRelease(FileSystem& files, const std::string& folder,
                           const InstallState& recorded, const ReleaseManifest& manifest);

}  // namespace versao
