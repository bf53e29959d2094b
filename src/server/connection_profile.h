// How every connection to the update server is made: the one place that
// joins the settings to the FTP client. The run, the refresh and each of the
// maker's commands build a profile and apply it; none sets up the client by
// hand.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_string.h"
#include "server/ftp/ftp_timeouts.h"
#include "server/ftp/id_ftp.h"
#include "server/release/release_manifest.h"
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
  // The SHA-256 pins of the server's certificate, as a release named them:
  // a pinned server holds a password only over TLS, never in the clear.
  std::vector<std::string> pins;
};

// The installation's server and account (ServerHost, ServerPort,
// ServerUserName) with `password`, the waits of `timeouts`.
ConnectionProfile UpdateConnectionProfile(const UpdateSettings& settings,
                                          const std::string& password,
                                          const FtpTimeouts& timeouts = {});

// The servers an update of this installation tries, in order: what the run,
// the refresh and `doctor` connect to. The servers the last accepted release
// named (`recorded`) come first, from the one `bucket` chooses (bucket mod
// their count, so that installations spread over them) and going round;
// ServerHost comes last, unless a recorded server is that one. Every server
// takes the settings' account and `password`.
std::vector<ConnectionProfile> UpdateServerProfiles(
    const UpdateSettings& settings, const std::string& password, const FtpTimeouts& timeouts = {},
    const std::vector<ManifestServer>& recorded = {}, int bucket = 0);

// The waits one source names; a field left empty leaves that wait to the
// next source.
struct TimeoutChoice {
  std::optional<int> connect_ms;
  std::optional<int> read_ms;
  std::optional<int> transfer_ms;
};

// The waits an installation's settings file names.
TimeoutChoice SettingsTimeouts(const UpdateSettings& settings);

// A maker's --timeout: one limit, in seconds, for every wait but the TCP
// connect's; nothing when the option was not given.
TimeoutChoice TimeoutOption(std::optional<int> seconds);

// The one rule for the waits of a maker's command: each wait as the option
// names it, else as the settings file names it, else its default
// (server/ftp/ftp_timeouts.h).
FtpTimeouts MergeTimeouts(const TimeoutChoice& settings, const TimeoutChoice& option);

// Everything the client needs before its next Connect.
void ApplyConnectionProfile(TIdFTP& ftp, const ConnectionProfile& profile);

// Runs a connect, a folder change or a disconnect whose failure is dropped:
// what comes next asks the connection what state it is in.
void DropFailures(const std::function<void()>& step);

}  // namespace versao
