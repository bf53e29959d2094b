// The one place that connects to an update server. The run, the refresh and
// each of the maker's commands connect through ConnectToServers, so that a
// second server, a failover rule or an encrypted link is added here once and
// reaches all of them.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "platform/failures.h"
#include "platform/pause.h"
#include "server/busy_login.h"
#include "server/connection_profile.h"
#include "server/ftp/id_ftp.h"

namespace versao {

// Why a connect ended without a login: what a caller decides on (try the
// next server, ask again, tell the maker), where the text is only shown.
enum class ConnectFailure {
  kNone,          // logged in
  kUnreachable,   // no TCP link: a wrong host, a dead server, a closed port
  kBusy,          // a full server (IsBusyRefusal)
  kLoginRefused,  // the account or its password refused
  kOther,         // anything else: a broken greeting, a reply out of place
};

ConnectFailure KindOfConnectFailure(const Exception& failure);

// Whether a failure of this kind moves on to the next server.
using FailOver = std::function<bool(ConnectFailure)>;
// Only a server that cannot be reached is passed over: a refused login or a
// full server would refuse on every mirror alike.
bool FailOverWhenUnreachable(ConnectFailure failure);
// An update's servers share one account, so a refused login would be
// refused on each alike; a full one is asked again first (busy_waits), then
// left for the next.
bool FailOverWhenUnreachableOrBusy(ConnectFailure failure);

struct ConnectPlan {
  // In the order they are tried, starting at `first` and going round.
  std::vector<ConnectionProfile> servers;
  std::size_t first = 0;
  FailOver fail_over = FailOverWhenUnreachable;
  // A busy server is asked again after the waits of `busy_waits`, paused
  // with this; none: a busy server counts as failed at once.
  Pauser* busy_pauser = nullptr;
  BusyWaits busy_waits;
};

struct ServerConnection {
  ConnectFailure failure = ConnectFailure::kNone;  // of the last server tried
  std::size_t server = 0;                          // the one that answered, or the last tried
  std::exception_ptr error;                        // that failure, to be told

  bool Connected() const { return failure == ConnectFailure::kNone; }
  // Throws the failure again, for a caller that reports it with its text.
  void ThrowIfFailed() const;
};

// Applies each server's profile to `ftp` and connects; never throws for a
// failed connect, which the result tells.
ServerConnection ConnectToServers(TIdFTP& ftp, const ConnectPlan& plan);

// One server, no second try: the maker's commands, which report a failure.
ServerConnection ConnectToServer(TIdFTP& ftp, const ConnectionProfile& profile);

}  // namespace versao
