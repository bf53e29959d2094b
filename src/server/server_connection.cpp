/*
 * Logs in to one of a plan's servers and reports the outcome as a value. ConnectToServers walks
 * the list, ConnectOnce repeats the attempt on a single busy server, and KindOfConnectFailure
 * turns an exception into the kind that both loops decide on. The exception itself is kept beside
 * the kind, so that ThrowIfFailed can raise it later with its own text.
 */
#include "server/server_connection.h"

#include <chrono>

#include "server/ftp/ftp_failures.h"

namespace versao {

namespace {

// One server, asked again while it is busy and the plan lets it wait.
ConnectFailure ConnectOnce(TIdFTP& ftp, const ConnectPlan& plan, std::exception_ptr& error) {
  // Taken before the first attempt, so the time spent connecting counts towards the window as well
  // as the pauses.
  const auto first_try = plan.busy_waits.now();
  for (;;) {
    try {
      ftp.Connect();
      error = nullptr;
      return ConnectFailure::kNone;
    } catch (const Exception& failure) {
      error = std::current_exception();
      const ConnectFailure kind = KindOfConnectFailure(failure);
      if (kind != ConnectFailure::kBusy || plan.busy_pauser == nullptr) return kind;
    }
    const int wait_ms = plan.busy_waits.next_wait_ms();
    const auto next_try = plan.busy_waits.now() + std::chrono::milliseconds(wait_ms);
    // Checked before pausing: a wait that would end at or beyond the window is not begun.
    if (next_try - first_try >= std::chrono::milliseconds(kBusyWindowMs)) {
      return ConnectFailure::kBusy;
    }
    plan.busy_pauser->Pause(wait_ms);
  }
}

}  // namespace

ConnectFailure KindOfConnectFailure(const Exception& failure) {
  if (dynamic_cast<const EIdSocketError*>(&failure) != nullptr) return ConnectFailure::kUnreachable;
  // Asked before the 530 test, so a 530 reply that IsBusyRefusal recognises is busy and not a
  // refused login.
  if (IsBusyRefusal(failure)) return ConnectFailure::kBusy;
  const auto* reply = dynamic_cast<const EIdReplyRFCError*>(&failure);
  if (reply != nullptr && reply->ReplyCode() == 530) return ConnectFailure::kLoginRefused;
  return ConnectFailure::kOther;
}

bool FailOverWhenUnreachable(ConnectFailure failure) {
  return failure == ConnectFailure::kUnreachable;
}

bool FailOverWhenUnreachableOrBusy(ConnectFailure failure) {
  return failure == ConnectFailure::kUnreachable || failure == ConnectFailure::kBusy;
}

void ServerConnection::ThrowIfFailed() const {
  if (error) std::rethrow_exception(error);
}

ServerConnection ConnectToServers(TIdFTP& ftp, const ConnectPlan& plan) {
  ServerConnection connection;
  // Stands as the result when the plan has no servers, so an empty list does not read as
  // connected.
  connection.failure = ConnectFailure::kOther;
  const std::size_t count = plan.servers.size();
  for (std::size_t tried = 0; tried < count; ++tried) {
    // Goes round the end of the list: with three servers and `first` 2 the order is 2, 0, 1.
    connection.server = (plan.first + tried) % count;
    const ConnectionProfile& server = plan.servers[connection.server];
    if (!server.pins.empty()) {
      // This build speaks no TLS yet: a pinned server is one it cannot
      // reach without sending the password in the clear.
      connection.failure = ConnectFailure::kUnreachable;
      connection.error = std::make_exception_ptr(
          Exception("The server " + server.host +
                    " takes only encrypted connections (its "
                    "certificate is pinned), which this build does not make."));
    } else {
      // The same `ftp` serves each server in turn, so its profile must be set before connecting.
      ApplyConnectionProfile(ftp, server);
      connection.failure = ConnectOnce(ftp, plan, connection.error);
    }
    if (connection.Connected() || !plan.fail_over(connection.failure)) break;
  }
  return connection;
}

// The plan's default has no pauser, so a busy server fails at once.
ServerConnection ConnectToServer(TIdFTP& ftp, const ConnectionProfile& profile) {
  ConnectPlan plan;
  plan.servers.push_back(profile);
  return ConnectToServers(ftp, plan);
}

}  // namespace versao
