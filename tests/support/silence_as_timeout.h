// A scripted silence ends the client's wait at once, as a time-out. Tests
// then give the client waits long enough for any healthy exchange, under a
// sanitizer or Wine too, and still pay nothing for a silence: a time-out
// can only come from the server's own choice to keep quiet, never from a
// slow machine.
#pragma once

#include <memory>

#include "server/ftp/id_ftp.h"
#include "support/ftp_script_server.h"

namespace versao::testing {

class SilenceAsTimeout {
 public:
  // From now on each silence of `server` ends the wait of `ftp` that it
  // holds up. Both must outlive this object.
  SilenceAsTimeout(FtpScriptServer& server, TIdFTP& ftp);
  // Nothing more reaches the client after it.
  ~SilenceAsTimeout();
  SilenceAsTimeout(const SilenceAsTimeout&) = delete;
  SilenceAsTimeout& operator=(const SilenceAsTimeout&) = delete;

  // The silences that ended a wait of the client.
  int Felt() const;

  struct Target;

 private:
  FtpScriptServer& server_;
  std::shared_ptr<Target> target_;
};

}  // namespace versao::testing
