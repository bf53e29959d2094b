// The update servers of one run. The refresh's connections and the run's go
// through one object, so that the server that answered first is the one the
// rest of the run goes back to.
#pragma once

#include <cstddef>
#include <string>

#include "server/server_connection.h"
#include "server/settings/update_settings.h"
#include "update/update_environment.h"

namespace versao {

class UpdateServers {
 public:
  UpdateServers(const UpdateEnvironment& env, const UpdateSettings& settings);

  // Connects the environment's client with `password` (the month's); a busy
  // server is asked again within its window. Never throws for a failed
  // connect: what comes next asks the connection what state it is in.
  ServerConnection Connect(const std::string& password);

 private:
  const UpdateEnvironment& env_;
  const UpdateSettings& settings_;
  std::size_t answered_ = 0;
};

}  // namespace versao
