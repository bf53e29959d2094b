// The update servers of one run. The refresh's connections and the run's go
// through one object, so that the server that answered first with a release
// this installation trusts is the one the rest of the run goes back to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "server/release/release_manifest.h"
#include "server/server_connection.h"
#include "server/settings/update_settings.h"
#include "update/trusted_release.h"
#include "update/update_environment.h"

namespace versao {

class UpdateServers {
 public:
  // `recorded`: the servers the last accepted release named, tried before
  // ServerHost from the one `bucket` chooses; `bucket` is asked only when
  // there are any.
  UpdateServers(const UpdateEnvironment& env, const UpdateSettings& settings,
                std::vector<ManifestServer> recorded, std::function<int()> bucket);

  // Connects the environment's client with `password` (the month's) and
  // fetches `release` over it, unless it was fetched before. A server that
  // cannot be reached, stays busy through its waits or holds a release that
  // is refused is left for the next; what is returned, and what `release`
  // holds, is the last server's. Never throws for a failed connect: what
  // comes next asks the connection what state it is in.
  ServerConnection Connect(const std::string& password, TrustedRelease& release);

 private:
  ServerConnection ConnectTo(const ConnectionProfile& server) const;

  const UpdateEnvironment& env_;
  const UpdateSettings& settings_;
  std::vector<ManifestServer> recorded_;
  std::function<int()> bucket_;
  std::size_t answered_ = 0;
};

}  // namespace versao
