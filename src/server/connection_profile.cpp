#include "server/connection_profile.h"

#include "platform/failures.h"

namespace versao {

ConnectionProfile UpdateConnectionProfile(const UpdateSettings& settings,
                                          const std::string& password,
                                          const FtpTimeouts& timeouts) {
  ConnectionProfile profile;
  profile.host = settings.ServerHost;
  profile.port = settings.ServerPort;
  profile.user = settings.ServerUserName;
  profile.password = password;
  profile.timeouts = timeouts;
  return profile;
}

void ApplyConnectionProfile(TIdFTP& ftp, const ConnectionProfile& profile) {
  ftp.SetHost(profile.host);
  ftp.SetPort(profile.port);
  ftp.SetUsername(profile.user);
  ftp.SetPassword(profile.password);
  ftp.SetTimeouts(profile.timeouts);
}

void DropFailures(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception&) {
    // Connects, folder changes and disconnects are dropped without a word.
  }
}

}  // namespace versao
