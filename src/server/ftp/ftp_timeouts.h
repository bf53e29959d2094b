// How long the FTP client waits: every default is here and nowhere else.
// Each bounds one wait on its own, not a whole operation; 0 or less waits
// without a limit of the client's own.
#pragma once

namespace versao {

struct FtpTimeouts {
  // The TCP connect; 0 leaves it to the system's own limit.
  int connect_ms = 0;
  // Each wait for a reply on the control connection.
  int read_ms = 120000;
  // Each wait for data on a data connection.
  int transfer_ms = 300000;
  // From its first byte, a reply or a transfer must move at least
  // `floor_bytes` in every `floor_window_ms`, whatever the single waits are:
  // a server that drips keeps nobody waiting without end.
  int floor_bytes = 1024;
  int floor_window_ms = 60000;
};

// One limit for every wait but the TCP connect's (the maker's --timeout).
inline FtpTimeouts EveryWaitWithin(int seconds) {
  FtpTimeouts timeouts;
  timeouts.read_ms = timeouts.transfer_ms = seconds * 1000;
  return timeouts;
}

}  // namespace versao
