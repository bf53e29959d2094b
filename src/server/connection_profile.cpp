/*
 * Gathers what a connection to the update server needs and hands it to the FTP client. Each
 * profile starts from the settings; for a recorded server a copy gets that server's address and
 * pins, so account, password and waits are the same on every server tried. The waits of a command
 * are worked out separately: each source gives a choice with optional fields, and merging lays
 * them over the defaults.
 */
#include "server/connection_profile.h"

#include "platform/failures.h"
#include "platform/text.h"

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

std::vector<ConnectionProfile> UpdateServerProfiles(const UpdateSettings& settings,
                                                    const std::string& password,
                                                    const FtpTimeouts& timeouts,
                                                    const std::vector<ManifestServer>& recorded,
                                                    int bucket) {
  // This profile names no pins; only the copies made for recorded servers get them.
  const ConnectionProfile from_settings = UpdateConnectionProfile(settings, password, timeouts);
  std::vector<ConnectionProfile> profiles;
  const std::size_t count = recorded.size();
  bool settings_server_recorded = false;
  for (std::size_t tried = 0; tried < count; ++tried) {
    // With 3 servers and bucket 4 the order is 1, 2, 0. An empty list never enters the loop, so
    // there is no division by zero.
    const ManifestServer& server = recorded[(static_cast<std::size_t>(bucket) + tried) % count];
    ConnectionProfile profile = from_settings;
    profile.host = server.host;
    profile.port = server.port;
    profile.pins = server.pins;
    // Asking the same server twice would only double the wait for a dead one.
    if (AsciiLower(server.host) == AsciiLower(from_settings.host) &&
        server.port == from_settings.port) {
      // The recorded entry keeps its place and its pins; the flag only leaves out the settings'
      // own entry at the end. Both host and port have to match, so the same host on another port
      // is still added.
      settings_server_recorded = true;
    }
    profiles.push_back(std::move(profile));
  }
  if (!settings_server_recorded) profiles.push_back(from_settings);
  return profiles;
}

TimeoutChoice SettingsTimeouts(const UpdateSettings&) {
  // versao.ini has no key for a wait yet: every wait comes from the option
  // or the defaults until one is added to the settings table.
  return TimeoutChoice();
}

TimeoutChoice TimeoutOption(std::optional<int> seconds) {
  TimeoutChoice choice;
  // 30 seconds give 30000 ms for both waits, while connect_ms stays empty and so falls to the
  // settings or the default.
  if (seconds) choice.read_ms = choice.transfer_ms = *seconds * 1000;
  return choice;
}

FtpTimeouts MergeTimeouts(const TimeoutChoice& settings, const TimeoutChoice& option) {
  FtpTimeouts timeouts;
  // The option is applied last and so wins: 10000 from the settings and 30000 from the option give
  // 30000. With both empty, the wait keeps the value FtpTimeouts starts with.
  const auto merge = [](int& wait, const std::optional<int>& from_settings,
                        const std::optional<int>& from_option) {
    if (from_settings) wait = *from_settings;
    if (from_option) wait = *from_option;
  };
  merge(timeouts.connect_ms, settings.connect_ms, option.connect_ms);
  merge(timeouts.read_ms, settings.read_ms, option.read_ms);
  merge(timeouts.transfer_ms, settings.transfer_ms, option.transfer_ms);
  return timeouts;
}

void ApplyConnectionProfile(TIdFTP& ftp, const ConnectionProfile& profile) {
  ftp.SetHost(profile.host);
  ftp.SetPort(profile.port);
  ftp.SetUsername(profile.user);
  ftp.SetPassword(profile.password);
  ftp.SetTimeouts(profile.timeouts);
}

// Only failures derived from Exception are dropped; anything else `step` throws still reaches the
// caller. Since nothing is returned, the caller cannot tell from this call whether the step
// worked.
void DropFailures(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception&) {
    // Connects, folder changes and disconnects are dropped without a word.
  }
}

}  // namespace versao
