// Connect, Connected, Disconnect and the control connection's failures,
// against the scripted server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <asio/ip/tcp.hpp>

#include "scripted_ftp.h"
#include "server/ftp/ftp_failures.h"
#include "support/silence_as_timeout.h"

namespace versao::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// One login against the scripted server. The rules replace single answers of an otherwise normal
// server, and commands is the complete list of what it received, so a command too many fails the
// row as surely as a missing one.
struct ConnectRow {
  const char* name;
  std::vector<FtpRule> rules;
  std::string failure;  // empty: Connect succeeds
  std::vector<std::string> commands;
};

const std::string kUserLine = std::string("USER ") + kUser;
const std::string kPassLine = std::string("PASS ") + kPassword;

// The commands show how far each login got and how it was closed. A refusal after an accepted
// greeting is followed by QUIT. A 421 is not, because the server is already leaving, and a
// greeting that was refused is answered with nothing at all.
TEST(ConnectTest, FollowsTheLoginSequence) {
  const ConnectRow rows[] = {
      {"normal login", {}, "", LoginCommands()},
      {"a 120 greeting and then 220",
       {{"GREETING", "120 Wait a moment\n220 Ready"}},
       "",
       LoginCommands()},
      {"a multi-line greeting",
       {{"GREETING", "220-Welcome\n220-to the server\n220 Ready"}},
       "",
       LoginCommands()},
      {"120 followed by something else than 220",
       {{"GREETING", "120 Wait a moment\n530 Go away"}},
       "Go away\r\n",
       {}},
      {"a greeting that is not 220", {{"GREETING", "500 No"}}, "No\r\n", {}},
      {"a greeting 421", {{"GREETING", "421 Too many users"}}, "Too many users\r\n", {}},
      {"USER answered 230: no PASS", {{"USER", "230 Welcome"}}, "", {kUserLine, "FEAT", "TYPE I"}},
      {"USER answered 232: no PASS", {{"USER", "232 Welcome"}}, "", {kUserLine, "FEAT", "TYPE I"}},
      {"USER refused", {{"USER", "530 Not this user"}}, "Not this user\r\n", {kUserLine, "QUIT"}},
      {"PASS refused 530",
       {{"PASS", "530 Login incorrect."}},
       "Login incorrect.\r\n",
       {kUserLine, kPassLine, "QUIT"}},
      {"PASS refused over several lines",
       {{"PASS", "530-Login incorrect.\n530 Try later."}},
       "Login incorrect.\r\nTry later.\r\n",
       {kUserLine, kPassLine, "QUIT"}},
      {"PASS asks for an account",
       {{"PASS", "332 Need account for login."}},
       "Need account for login.\r\n",
       {kUserLine, kPassLine, "QUIT"}},
      {"PASS answered 421: closed without QUIT",
       {{"PASS", "421 Shutting down"}},
       "Shutting down\r\n",
       {kUserLine, kPassLine}},
      {"FEAT unknown", {{"FEAT", "500 Unknown command"}}, "", LoginCommands()},
      {"FEAT answered 421", {{"FEAT", "421 Bye"}}, "Bye\r\n", {kUserLine, kPassLine, "FEAT"}},
      {"TYPE I refused",
       {{"TYPE", "504 Not binary"}},
       "Not binary\r\n",
       Concat(LoginCommands(), {"QUIT"})},
      {"QUIT unanswered after a failed login",
       {{"PASS", "530 Login incorrect."}, {"QUIT", "", FtpRule::kNoReply}},
       "Login incorrect.\r\n",
       {kUserLine, kPassLine, "QUIT"}},
      {"the server closes after the greeting",
       {{"GREETING", "220 Ready", FtpRule::kReplyAndClose}},
       kConnClosedGracefully,
       {}},
  };
  for (const ConnectRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = ScriptedFtp::With(row.rules);
    ScriptedFtp& scripted = *owned;
    // FailureOf gives "" when nothing was thrown, so one comparison covers the rows that succeed
    // and those that fail.
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Connect(); }), row.failure);
    EXPECT_EQ(scripted.ftp->Connected(), row.failure.empty());
    // A successful row is still connected here. Destroying the client closes the connection
    // without a QUIT, which is why those rows end with the login's last command.
    scripted.ftp.reset();
    EXPECT_THAT(scripted.server.Commands(), ElementsAreArray(row.commands));
  }
}

// The failure kinds matter to nobody but the texts; these two are the ones
// whose kind the connection's state follows.
TEST(ConnectTest, A421FailsWithServiceNotAvailableAndCloses) {
  // TYPE comes last in the login, so the 421 meets a client whose name and password were already
  // accepted.
  ScriptedFtp scripted{{"TYPE", "421 Timeout"}};
  EXPECT_THROW(scripted.ftp->Connect(), EIdFTPServiceNotAvailable);
  EXPECT_FALSE(scripted.ftp->Connected());
  // The text is the one for a connection that was closed, not the one for a client that never had
  // a connection.
  EXPECT_EQ(FailureOf([&] { scripted.ftp->ChangeDir("x/"); }), kConnClosedGracefully);
}

// The server repeats the password in its own reply, and that reply becomes the text of the
// failure. The password must come out as eight asterisks while the user name and the line
// structure stay as sent.
TEST(ConnectTest, NeverShowsThePassword) {
  ScriptedFtp scripted{
      {"PASS", std::string("530-Wrong password ") + kPassword + "\n530 for " + kUser}};
  const std::string failure = FailureOf([&] { scripted.ftp->Connect(); });
  EXPECT_THAT(failure, Not(HasSubstr(kPassword)));
  EXPECT_EQ(failure, std::string("Wrong password ********\r\nfor ") + kUser + "\r\n");
}

// Sent as it stands, this password would end the PASS line early and the server would take the
// rest as a DELE command. The client must fail before any part of the line goes out, so the server
// sees USER and then QUIT.
TEST(ConnectTest, RefusesALineBreakInsideACommand) {
  ScriptedFtp scripted;
  scripted.ftp->SetPassword("secret\r\nDELE kestrune.exe");
  const std::string failure = FailureOf([&] { scripted.ftp->Connect(); });
  // The refusal must not quote the text it refuses, since that text is the password.
  EXPECT_THAT(failure, Not(HasSubstr("secret")));
  EXPECT_FALSE(failure.empty());
  scripted.ftp.reset();
  EXPECT_THAT(scripted.server.Commands(), ElementsAre(kUserLine, "QUIT"));
}

// A second Connect is an error that also costs the open connection. The server has seen one login,
// with no QUIT and no second USER after it.
TEST(ConnectTest, ConnectWhileConnectedClosesWithoutQuit) {
  ScriptedFtp scripted;
  scripted.ftp->Connect();
  EXPECT_THROW(scripted.ftp->Connect(), EIdAlreadyConnected);
  EXPECT_FALSE(scripted.ftp->Connected());
  EXPECT_THAT(scripted.server.Commands(), ElementsAreArray(LoginCommands()));
}

// The same client object must serve again after Disconnect. The server's record runs on over both
// connections, so the expected list is two whole logins, each with its own QUIT.
TEST(ConnectTest, ConnectsAgainAfterADisconnect) {
  ScriptedFtp scripted;
  scripted.ftp->Connect();
  scripted.ftp->Disconnect();
  scripted.ftp->Connect();
  EXPECT_TRUE(scripted.ftp->Connected());
  scripted.ftp->Disconnect();
  EXPECT_EQ(scripted.server.Connections(), 2);
  EXPECT_THAT(scripted.server.Commands(),
              ElementsAreArray(
                  Concat(Concat(LoginCommands(), {"QUIT"}), Concat(LoginCommands(), {"QUIT"}))));
}

TEST(ConnectTest, ARefusedTcpConnectLeavesTheClientNotConnected) {
  std::uint16_t closed_port;
  {
    // The server exists only to obtain a port that was free a moment ago. It is gone at the end of
    // this block, so nothing listens there when the client connects.
    FtpScriptServer gone;
    closed_port = gone.Port();
  }
  TIdFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(closed_port);
  // A try block instead of EXPECT_THROW, because the text has to be compared with the number that
  // the same exception carries. That number differs between platforms, so it is not written out
  // here.
  try {
    ftp.Connect();
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EIdSocketError& failure) {
    EXPECT_THAT(failure.Message(),
                StartsWith("Socket Error # " + std::to_string(failure.ErrorNumber()) + "\r\n"));
    EXPECT_THAT(failure.Message(), HasSubstr("\r\nConnection refused."));
  }
  EXPECT_FALSE(ftp.Connected());
  // No TCP connection ever came about, so later calls report "not connected". After a refused
  // login they report a closed connection instead.
  EXPECT_EQ(FailureOf([&] { ftp.List("", false); }), kNotConnected);
  EXPECT_EQ(FailureOf([&] { ftp.Size("kestrune.exe"); }), kNotConnected);
}

TEST(ConnectTest, AnUnknownHostLeavesTheClientNotConnected) {
  TIdFTP ftp;
  // The top-level domain "invalid" is reserved and never resolves, so the failure comes from the
  // name lookup.
  ftp.SetHost("no-such-host.invalid");
  EXPECT_THROW(ftp.Connect(), EIdSocketError);
  EXPECT_EQ(FailureOf([&] { ftp.List("", false); }), kNotConnected);
}

// Here the TCP connection did exist before the login failed, so the next call reports it as closed
// and not as never connected.
TEST(ConnectTest, ARefusedLoginLeavesTheConnectionClosed) {
  ScriptedFtp scripted{{"PASS", "530 Login incorrect."}};
  EXPECT_THROW(scripted.ftp->Connect(), EIdReplyRFCError);
  EXPECT_EQ(FailureOf([&] { scripted.ftp->List("", false); }), kConnClosedGracefully);
}

TEST(ConnectedTest, FollowsTheConnection) {
  ScriptedFtp scripted;
  EXPECT_FALSE(scripted.ftp->Connected()) << "before the first Connect";
  scripted.ftp->Connect();
  EXPECT_TRUE(scripted.ftp->Connected());
  EXPECT_TRUE(scripted.ftp->Connected()) << "asking twice changes nothing";
  scripted.ftp->Disconnect();
  EXPECT_FALSE(scripted.ftp->Connected());
}

// The login succeeds, since its last answer still arrives before the close. Connected must then
// notice the close by itself, without a command having failed first.
TEST(ConnectedTest, IsFalseOnceTheServerHasClosed) {
  ScriptedFtp scripted{{"TYPE", "200 Binary", FtpRule::kReplyAndClose}};
  scripted.ftp->Connect();
  scripted.server.Commands();  // the server has closed its side
  EXPECT_FALSE(scripted.ftp->Connected());
  EXPECT_EQ(FailureOf([&] { scripted.ftp->Size("a"); }), kConnClosedGracefully);
}

// A reply that arrived before the close is still there to be read.
TEST(ConnectedTest, StaysTrueWhileSentDataIsUnread) {
  // Only the 200 answers TYPE. The 421 behind it is a line nobody asked for, and it waits unread
  // in the client's socket while the server closes.
  ScriptedFtp scripted{{"TYPE", "200 Binary\n421 Idle too long", FtpRule::kReplyAndClose}};
  scripted.ftp->Connect();
  scripted.server.Commands();
  EXPECT_TRUE(scripted.ftp->Connected());
  // Size takes the waiting 421 for its own reply, so the caller learns why the server left instead
  // of seeing a bare close.
  EXPECT_THROW(scripted.ftp->Size("a"), EIdFTPServiceNotAvailable);
  EXPECT_FALSE(scripted.ftp->Connected());
}

// Disconnect is allowed in any state: without a connection it neither throws nor opens one just to
// say QUIT.
TEST(DisconnectTest, SendsNothingWhenNeverConnected) {
  ScriptedFtp scripted;
  EXPECT_EQ(FailureOf([&] { scripted.ftp->Disconnect(); }), "");
  EXPECT_EQ(scripted.server.Connections(), 0);
}

struct DisconnectRow {
  const char* name;
  std::vector<FtpRule> rules;
};

// Disconnect must never fail its caller, whatever becomes of the QUIT: an error, a 421, silence or
// a sudden close all end with the client not connected.
TEST(DisconnectTest, QuitsWhateverTheAnswer) {
  const DisconnectRow rows[] = {
      {"221", {}},
      {"an error", {{"QUIT", "500 What?"}}},
      {"421", {{"QUIT", "421 Bye"}}},
      {"no answer", {{"QUIT", "", FtpRule::kNoReply}}},
      {"a close without answer", {{"QUIT", "", FtpRule::kReplyAndClose, 0, true}}},
  };
  for (const DisconnectRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = ScriptedFtp::With(row.rules);
    ScriptedFtp& scripted = *owned;
    scripted.ftp->Connect();
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Disconnect(); }), "");
    EXPECT_FALSE(scripted.ftp->Connected());
    // The second call finds nothing to close. The list below holds a single QUIT, so nothing was
    // sent for it.
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Disconnect(); }), "") << "a second time";
    EXPECT_THAT(scripted.server.Commands(), ElementsAreArray(Concat(LoginCommands(), {"QUIT"})));
  }
}

TEST(DisconnectTest, DestroyingTheClientClosesWithoutQuit) {
  // The server stands outside the block because its record is read after the client has been
  // destroyed.
  FtpScriptServer server;
  {
    TIdFTP ftp;
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.SetUsername(kUser);
    ftp.SetPassword(kPassword);
    ftp.Connect();
  }
  EXPECT_THAT(server.Commands(), ElementsAreArray(LoginCommands()));
}

// A login held up by a silent server. The commands tell whether the client still said QUIT on its
// way out.
struct TimeoutRow {
  const char* name;
  std::vector<FtpRule> rules;
  std::vector<std::string> commands;
};

// No reply fails the connect with a time-out; the client closes, with
// "QUIT" once the greeting was accepted. The waits stay long enough for any
// healthy exchange: the server's silence ends the one it holds up.
TEST(ReadTimeoutTest, FailsTheConnect) {
  const TimeoutRow rows[] = {
      {"no greeting", {{"GREETING", "", FtpRule::kNoReply}}, {}},
      {"a greeting cut short", {{"GREETING", "220-Welcome", FtpRule::kReplyThenSilence}}, {}},
      {"no answer to USER", {{"USER", "", FtpRule::kNoReply}}, {kUserLine, "QUIT"}},
  };
  for (const TimeoutRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = ScriptedFtp::With(row.rules);
    ScriptedFtp& scripted = *owned;
    {
      // The helper is tied to this server and this client, so its block ends before the client is
      // destroyed below.
      SilenceAsTimeout silence(scripted.server, *scripted.ftp);
      EXPECT_EQ(FailureOf([&] { scripted.ftp->Connect(); }), kReadTimedOut);
      // Exactly one wait was ended by silence, so closing after the time-out does not run into a
      // second one.
      EXPECT_EQ(silence.Felt(), 1);
    }
    EXPECT_FALSE(scripted.ftp->Connected());
    scripted.ftp.reset();
    EXPECT_THAT(scripted.server.Commands(), ElementsAreArray(row.commands));
  }
}

// After the login a time-out leaves the connection open and in step.
TEST(ReadTimeoutTest, LeavesAnOpenConnectionOpen) {
  // The last number limits the rule to the first CWD. The second gets the server's normal answer,
  // which is what shows that the connection is still in step.
  ScriptedFtp scripted{{"CWD", "", FtpRule::kNoReply, 1}};
  SilenceAsTimeout silence(scripted.server, *scripted.ftp);
  scripted.ftp->Connect();
  EXPECT_THROW(scripted.ftp->ChangeDir("slow/"), EIdReadTimeout);
  // Unlike a time-out during Connect, this one leaves the decision to go on or to disconnect with
  // the caller.
  EXPECT_TRUE(scripted.ftp->Connected());
  EXPECT_EQ(FailureOf([&] { scripted.ftp->ChangeDir("fast/"); }), "");
  EXPECT_EQ(silence.Felt(), 1);
}

// The wait that ReadTimeout sets is the one that ends a silence: a real
// deadline, so only the silent wait runs under the short one, and every
// healthy exchange under the fixture's long one.
TEST(ReadTimeoutTest, TheSetTimeoutEndsTheWait) {
  // The first round sets the time-out before Connect and lets it end the wait for the greeting.
  // The second changes it on an open connection, where the next command must already obey it.
  for (const bool before_connect : {true, false}) {
    SCOPED_TRACE(before_connect ? "no greeting, set before Connect" : "no answer to CWD");
    auto owned = ScriptedFtp::With({before_connect ? FtpRule{"GREETING", "", FtpRule::kNoReply}
                                                   : FtpRule{"CWD", "", FtpRule::kNoReply, 1}});
    TIdFTP& ftp = *owned->ftp;
    if (before_connect) {
      ftp.SetReadTimeout(100);
      EXPECT_EQ(FailureOf([&] { ftp.Connect(); }), kReadTimedOut);
      // The connect has failed, so there is no open connection for the steps below.
      continue;
    }
    ftp.Connect();
    // Set only after the login, so that a slow machine can't fail the login's own exchanges within
    // 100 ms.
    ftp.SetReadTimeout(100);
    EXPECT_EQ(FailureOf([&] { ftp.ChangeDir("slow/"); }), kReadTimedOut);
    // Raised again before the next command, which the server does answer and which must not race
    // against the short limit.
    ftp.SetReadTimeout(10000);
    EXPECT_EQ(FailureOf([&] { ftp.ChangeDir("fast/"); }), "");
  }
}

// A server may send without end; the client keeps a bounded part of it.
TEST(BoundedMemoryTest, GivesUpOnARepliesThatNeverEnd) {
  // The two rows need two different limits: one on the length of a single line, the other on a
  // reply made of many short lines.
  const struct {
    const char* name;
    FtpRule rule;
    const char* failure;
  } rows[] = {
      {"a line without end",
       {"GREETING", "220 " + std::string(100000, 'x'), FtpRule::kReply, 0, true},
       "Max line length exceeded."},
      {"a multi-line reply without end",
       {"USER",
        [] {
          // The hyphen after 331 marks a line that is not the last, and no line with "331 "
          // follows. The text comes to 14 + 5000 * 14 = 70014 bytes, yet no line is longer than 12
          // characters, so only a limit on the whole reply can stop it.
          std::string text = "331-Password\r\n";
          for (int i = 0; i < 5000; ++i) text += "331-and more\r\n";
          return text;
        }(),
        FtpRule::kReply, 0, true},
       "The server's reply is too long."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedFtp scripted{row.rule};
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Connect(); }), row.failure);
    // The rest of such a reply can't be told from the answer to a later command, so the connection
    // is closed and not kept.
    EXPECT_FALSE(scripted.ftp->Connected());
  }
}

// A listener whose queue is full drops the next SYN, so a connect to it
// hangs the way one to a host that never answers does.
TEST(ConnectDeadlineTest, EndsAConnectThatIsNeverAnswered) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  listener.open(asio::ip::tcp::v4());
  // Port 0 lets the system choose a free port, which is read back after listen.
  listener.bind({asio::ip::address_v4::loopback(), 0});
  listener.listen(0);
  const std::uint16_t port = listener.local_endpoint().port();
  // A backlog of 0 still queues one connection.
  asio::ip::tcp::socket queued(io);
  // This connection takes the only place in the queue. Nothing ever accepts it, so the place stays
  // taken while the client tries to connect.
  queued.connect({asio::ip::address_v4::loopback(), port});
  TIdFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(port);
  // Only connect_ms can end this wait, since there is no connection yet on which to read or
  // transfer.
  ftp.SetTimeouts({.connect_ms = 100, .read_ms = 100, .transfer_ms = 100});
  // A steady clock, so that a change of the system time during the test can't spoil the
  // measurement. The bound of a minute is far above the 100 ms asked for, which leaves room for a
  // slow machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(FailureOf([&] { ftp.Connect(); }), HasSubstr("Connection timed out."));
  // The system's own limit, which gives the same text, is minutes away.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_FALSE(ftp.Connected());
}

}  // namespace
}  // namespace versao::testing
