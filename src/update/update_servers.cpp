#include "update/update_servers.h"

#include "update/update_environment.h"

namespace versao {

UpdateServers::UpdateServers(const UpdateEnvironment& env, const UpdateSettings& settings)
    : env_(env), settings_(settings) {}

ServerConnection UpdateServers::Connect(const std::string& password) {
  ConnectPlan plan;
  plan.servers = UpdateServerProfiles(settings_, password, env_.timeouts);
  plan.first = answered_;
  plan.busy_pauser = &env_.pauser;
  plan.busy_waits = env_.busy_waits;
  const ServerConnection connection = ConnectToServers(env_.ftp, plan);
  if (connection.Connected()) answered_ = connection.server;
  return connection;
}

}  // namespace versao
