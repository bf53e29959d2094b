// How every connection to the update server is made: the one place that
// joins the settings to the FTP client. The run, the refresh and each of the
// maker's commands build a profile and apply it; none sets up the client by
// hand.
#pragma once

#include <functional>
#include <string>

#include "platform/secret_string.h"
#include "server/ftp/ftp_timeouts.h"
#include "server/ftp/id_ftp.h"
#include "server/settings/update_settings.h"

namespace versao {

struct ConnectionProfile {
  std::string host;
  int port = 21;
  std::string user;
  // The month's password for an update, or the account password a maker
  // gave; wiped with the profile.
  SecretString password;
  FtpTimeouts timeouts;
};

// The installation's server and account (ServerHost, ServerPort,
// ServerUserName) with `password`, the waits of `timeouts`.
ConnectionProfile UpdateConnectionProfile(const UpdateSettings& settings,
                                          const std::string& password,
                                          const FtpTimeouts& timeouts = {});

// Everything the client needs before its next Connect.
void ApplyConnectionProfile(TIdFTP& ftp, const ConnectionProfile& profile);

// Runs a connect, a folder change or a disconnect whose failure is dropped:
// what comes next asks the connection what state it is in.
void DropFailures(const std::function<void()>& step);

}  // namespace versao
