// Servers that keep sending, but too little to ever finish: blank lines
// before or inside a reply, a drip on a data connection. Each wait ends on
// time, measured by a clock the test moves, so a bound of minutes costs a
// few milliseconds.
#include <gtest/gtest.h>

#include <memory>

#include "scripted_ftp.h"
#include "server/ftp/ftp_control.h"
#include "server/ftp/ftp_failures.h"
#include "support/temp_folder.h"

namespace versao::testing {
namespace {

using std::chrono::milliseconds;

// Moves on by `step` every time it is read: the client's own waits make time
// pass, whatever the machine's speed.
TransferFloor::Clock SteppingClock(milliseconds step) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return [now, step] { return *now += step; };
}

struct TrickleRow {
  const char* name;
  FtpRule rule;
  bool connect_fails;  // else the download fails
};

// The reply never ends, though bytes keep coming far above the floor: it
// fails like a read time-out once the read time-out (the default 120 s, on
// the moved clock) has passed since the client began to wait for it.
TEST(ReplyTrickleTest, AReplyThatNeverEndsTimesOut) {
  const TrickleRow rows[] = {
      {"blank lines before the greeting",
       {"GREETING", "", FtpRule::kReply, 0, true, "", "\r\n", 2},
       true},
      {"blank lines inside a multi-line greeting",
       {"GREETING", "220-Welcome\r\n", FtpRule::kReply, 0, true, "", "\r\n", 2},
       true},
      {"continuation lines inside a multi-line greeting",
       {"GREETING", "220-Welcome\r\n", FtpRule::kReply, 0, true, "", "220-more\r\n", 2},
       true},
      {"blank lines after a 150",
       {"RETR", "150 Opening data connection.\r\n", FtpRule::kReply, 0, true, "", "\r\n", 2},
       false},
  };
  for (const TrickleRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto scripted = ScriptedFtp::With({row.rule});
    TIdFTP& ftp = *scripted->ftp;
    // The defaults on the moved clock, but no floor: the moved clock makes
    // the drip slower than it is, and the reply's own deadline is the bound
    // under test.
    FtpTimeouts timeouts;
    timeouts.floor_window_ms = 0;
    ftp.SetTimeouts(timeouts);
    if (!row.connect_fails) ftp.Connect();
    ftp.Control().SetClock(SteppingClock(milliseconds(1000)));
    TempFolder folder;
    EXPECT_EQ(FailureOf([&] {
                if (row.connect_fails) {
                  ftp.Connect();
                } else {
                  ftp.Get("kestrune.exe", folder / "got", false, false);
                }
              }),
              kReadTimedOut);
    EXPECT_FALSE(ftp.Connected()) << "part of a reply came: the connection is out of step";
  }
}

// Blank lines cost a reply its line limit as any line does: a burst of them
// ends the reply at once, whatever the time.
TEST(ReplyTrickleTest, BlankLinesCountTowardTheLineLimit) {
  std::string blank_lines;
  for (std::size_t i = 0; i < ReplyReader::kMaxReplyLines; ++i) blank_lines += "\r\n";
  auto scripted =
      ScriptedFtp::With({{"GREETING", blank_lines + "220 Ready\r\n", FtpRule::kReply, 0, true}});
  EXPECT_EQ(FailureOf([&] { scripted->ftp->Connect(); }), "The server's reply is too long.");
}

// A data connection that drips well above the floor but below the rate ends
// after the rate's first minute (on the moved clock), with the rate's text;
// what arrived stays in the file.
TEST(TransferRateTest, EndsADripOnTheDataConnection) {
  for (const char* verb : {"RETR", "NLST"}) {
    SCOPED_TRACE(verb);
    TempFolder folder;
    ScriptedFtp scripted;
    scripted.server.AddFile("kestrune.exe", std::string(200000, 'k'));
    scripted.server.SetListing(std::string(200000, 'n') + "\r\n");
    FtpDataScript drip;
    drip.trickle_bytes = 100;
    drip.trickle_ms = 1;
    scripted.server.SetData(verb, drip);
    scripted.ftp->Connect();
    FtpTimeouts timeouts;
    timeouts.read_ms = timeouts.transfer_ms = 3600000;
    timeouts.floor_window_ms = 0;  // the rate alone
    scripted.ftp->SetTimeouts(timeouts);
    scripted.ftp->Control().SetClock(SteppingClock(milliseconds(1000)));
    EXPECT_EQ(FailureOf([&] {
                if (std::string(verb) == "RETR") {
                  scripted.ftp->Get("kestrune.exe", folder / "got", false, false);
                } else {
                  scripted.ftp->List("", false);
                }
              }),
              "The server sent fewer than 4096 bytes per second on average after 60 seconds.");
    if (std::string(verb) == "RETR") {
      EXPECT_FALSE(folder.Read("got").empty());
    }
  }
}

}  // namespace
}  // namespace versao::testing
