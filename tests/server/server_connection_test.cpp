// The one connect of every caller: what kind of failure it tells, and which
// server it goes on to.
#include "server/server_connection.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "server/ftp/ftp_failures.h"
#include "support/ftp_script_server.h"

namespace versao::testing {
namespace {

// The one account both sides use; a row makes the login fail by giving just one side another
// password.
const char kUser[] = "kestrunefx";
const char kPassword[] = "Abcde12!";

// A loopback port that was free a moment ago: nobody answers there.
std::uint16_t DeadPort() {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
  // later connect to that number finds no listener.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

ConnectionProfile Profile(std::uint16_t port, const std::string& password = kPassword) {
  ConnectionProfile profile;
  profile.host = "127.0.0.1";
  profile.port = port;
  profile.user = kUser;
  profile.password = password;
  return profile;
}

TEST(ServerConnection, TellsWhyAConnectFailed) {
  // Without rules the script server handles the login by the account alone. The two greeting rows
  // both reply and close, and differ in the code: 421 is told as kBusy, 500 as kOther.
  const struct {
    const char* name;
    std::vector<FtpRule> rules;
    const char* password;
    ConnectFailure kind;
  } rows[] = {
      {"logged in", {}, kPassword, ConnectFailure::kNone},
      {"a wrong password", {}, "wrong", ConnectFailure::kLoginRefused},
      {"a full server",
       {{"GREETING", "421 Too many connections.", FtpRule::kReplyAndClose, 0}},
       kPassword,
       ConnectFailure::kBusy},
      {"a greeting out of place",
       {{"GREETING", "500 Not now.", FtpRule::kReplyAndClose, 0}},
       kPassword,
       ConnectFailure::kOther},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so that a greeting rule does not carry over to the next one.
    FtpScriptServer server;
    server.SetAccount(kUser, kPassword);
    for (const FtpRule& rule : row.rules) server.AddRule(rule);
    TIdFTP ftp;
    const ServerConnection connection = ConnectToServer(ftp, Profile(server.Port(), row.password));
    EXPECT_EQ(connection.failure, row.kind);
    // A failed connect must leave the client disconnected, even where the server had already been
    // reached, as with the refused login.
    EXPECT_EQ(ftp.Connected(), row.kind == ConnectFailure::kNone);
    if (row.kind == ConnectFailure::kNone) {
      EXPECT_NO_THROW(connection.ThrowIfFailed());
    } else {
      EXPECT_THROW(connection.ThrowIfFailed(), EIdReplyRFCError);
    }
  }
  TIdFTP ftp;
  // The dead port stands outside the table because it has no server to script and throws a socket
  // error instead of an FTP reply error.
  const ServerConnection dead = ConnectToServer(ftp, Profile(DeadPort()));
  EXPECT_EQ(dead.failure, ConnectFailure::kUnreachable);
  EXPECT_THROW(dead.ThrowIfFailed(), EIdSocketError);
}

// A server that cannot be reached is passed over; one that refuses the
// login is not, since every mirror of the account would refuse it alike.
TEST(ServerConnection, GoesOnToTheNextServerOnlyPastAnUnreachableOne) {
  FtpScriptServer refusing, good;
  refusing.SetAccount(kUser, "another password");
  good.SetAccount(kUser, kPassword);
  const struct {
    const char* name;
    // `first` and `server` are indexes into `ports`, not counts of tries. With {good, dead} and
    // first = 1, the dead port 1 is tried, the search wraps round to 0, and the result names
    // server 0. When every server is unreachable, the last one tried is named: 1 when starting at
    // 0.
    std::vector<std::uint16_t> ports;
    std::size_t first;
    ConnectFailure kind;
    std::size_t server;
    int good_connections;
  } rows[] = {
      {"the first unreachable", {DeadPort(), good.Port()}, 0, ConnectFailure::kNone, 1, 1},
      {"starting at the second, round to the first",
       {good.Port(), DeadPort()},
       1,
       ConnectFailure::kNone,
       0,
       1},
      {"the first refuses the login",
       {refusing.Port(), good.Port()},
       0,
       ConnectFailure::kLoginRefused,
       0,
       0},
      {"every one unreachable", {DeadPort(), DeadPort()}, 0, ConnectFailure::kUnreachable, 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // `good` serves all the rows and its count keeps growing, so each row checks only the
    // difference. A difference of 0 in the refused row shows that the second server was not
    // contacted.
    const int before = good.Connections();
    ConnectPlan plan;
    for (std::uint16_t port : row.ports) plan.servers.push_back(Profile(port));
    plan.first = row.first;
    TIdFTP ftp;
    const ServerConnection connection = ConnectToServers(ftp, plan);
    ftp.Disconnect();
    EXPECT_EQ(connection.failure, row.kind);
    EXPECT_EQ(connection.server, row.server);
    EXPECT_EQ(good.Connections() - before, row.good_connections);
  }
}

}  // namespace
}  // namespace versao::testing
