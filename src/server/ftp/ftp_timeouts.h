// How long the FTP client waits: every default is here and nowhere else.
// Each bounds one wait on its own, not a whole operation; 0 or less waits
// without a limit of the client's own. A reply, though, must end within one
// read wait however it trickles.
#pragma once

namespace versao {

struct FtpTimeouts {
  // The TCP connect, control and data. The system's own limit is minutes
  // per dead server, too long for a user who waits at a window, and for a
  // run that has another server to try. 0 leaves it to the system.
  int connect_ms = 15000;
  // Each wait for a reply on the control connection.
  int read_ms = 120000;
  // Each wait for data on a data connection.
  int transfer_ms = 300000;
  // From its first byte, a reply or a transfer must move at least
  // `floor_bytes` in every `floor_window_ms`, whatever the single waits are:
  // a server that drips keeps nobody waiting without end.
  int floor_bytes = 1024;
  int floor_window_ms = 60000;
  // Beside the floor: once a transfer has run for `rate_grace_ms` from its
  // first byte, it must have averaged at least `rate_bytes_per_second` since
  // that byte, so that a drip just above the floor still ends (a 1 MiB
  // manifest within about 5 minutes). 0 or less for either: no such bound.
  int rate_bytes_per_second = 4096;
  int rate_grace_ms = 60000;
};

// One limit for every wait but the TCP connect's (the maker's --timeout).
inline FtpTimeouts EveryWaitWithin(int seconds) {
  FtpTimeouts timeouts;
  timeouts.read_ms = timeouts.transfer_ms = seconds * 1000;
  return timeouts;
}

}  // namespace versao
