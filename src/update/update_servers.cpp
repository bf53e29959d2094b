/*
 * Goes round the run's update servers until one connects and, while no release is held yet, offers
 * one that is not refused. The server that answered last is kept in answered_, so a later Connect
 * begins there.
 */
#include "update/update_servers.h"

#include "server/settings/update_account.h"
#include "update/update_environment.h"

namespace versao {

UpdateServers::UpdateServers(const UpdateEnvironment& env, const UpdateSettings& settings,
                             std::vector<ManifestServer> recorded, std::function<int()> bucket)
    : env_(env), settings_(settings), recorded_(std::move(recorded)), bucket_(std::move(bucket)) {}

ServerConnection UpdateServers::Connect(const std::string& password, TrustedRelease& release) {
  const std::vector<ConnectionProfile> servers = UpdateServerProfiles(
      settings_, password, env_.timeouts, recorded_, recorded_.empty() ? 0 : bucket_());
  ServerConnection connection;
  // Wraps round the list: with three servers and answered_ at 1 the order is 1, 2, 0.
  const std::size_t first = answered_;
  for (std::size_t tried = 0; tried < servers.size(); ++tried) {
    const std::size_t server = (first + tried) % servers.size();
    connection = ConnectTo(servers[server]);
    // ConnectTo plans for a single server, so the index in the whole list is set here.
    connection.server = server;
    if (!connection.Connected()) {
      // After the last server this ends the loop, and the failed connection is returned.
      if (FailOverWhenUnreachableOrBusy(connection.failure)) continue;
      break;
    }
    answered_ = server;
    if (release.Fetched()) break;
    release.FetchOnce(env_.ftp, ClientFolder(settings_));
    // The last server's refused release is kept, so the caller can still see the refusal.
    if (!release.Refused() || tried + 1 == servers.size()) break;
    // Missing, badly signed, older or expired here: a mirror not yet
    // synced, or a server the maker has left, must not stop the run while
    // another server holds the release.
    DropFailures([&] { env_.ftp.Disconnect(); });
    release.ForgetRefused();
  }
  return connection;
}

ServerConnection UpdateServers::ConnectTo(const ConnectionProfile& server) const {
  ConnectPlan plan;
  plan.servers.push_back(server);
  plan.busy_pauser = &env_.pauser;
  plan.busy_waits = env_.busy_waits;
  return ConnectToServers(env_.ftp, plan);
}

}  // namespace versao
