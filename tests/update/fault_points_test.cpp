// The promise under network faults: whatever the server does at any point of
// the conversation, the folder keeps a working application (the old one, or
// the new signed one), nothing unsigned is started, and a run that did not
// update says so to the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "support/silence_as_timeout.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

const char kOld[] = "old application";
const char kServerCopy[] = "server copy of kestrune";
const std::string kNewBuild = "new build " + std::string(70000, 'n');

struct FaultPoint {
  std::string name;
  std::vector<FtpRule> rules;
  std::optional<FtpDataScript> data;
  bool silent = false;  // the script keeps quiet somewhere instead of answering
};

struct Result {
  std::string outcome;
  std::string broken;  // what of the promise failed; empty when it held
};

void Arrange(UpdateFixture& f) {
  f.folder.Write("kestrune.exe", kOld);
  f.folder.Write("Report/old.fr3", "x");
  f.folder.Write("schemas/.keep", "");
  f.Publish(kServerCopy, kNewBuild);
  f.server.SetListing("a.fr3\r\n");
  f.PublishRefreshFile("a.fr3", "report");
  // Far longer than any healthy exchange takes on a loaded machine or under a
  // sanitizer: only the server's silence, reported by the server itself,
  // ends a wait early (SilenceAsTimeout), so a slow answer is never taken
  // for a silence and a silence costs no real time.
  f.timeouts = {.read_ms = 30000, .transfer_ms = 30000};
}

bool Updated(UpdateFixture& f) {
  const auto files = f.Executables();
  const auto application = files.find("kestrune.exe");
  return application != files.end() && application->second == kNewBuild;
}

Result RunWith(const FaultPoint& point) {
  UpdateFixture f;
  Arrange(f);
  SilenceAsTimeout silence(f.server, f.ftp);
  for (const FtpRule& rule : point.rules) f.server.AddRule(rule);
  if (point.data) f.server.SetData("RETR", *point.data);
  f.Run();

  Result result;
  const auto files = f.Executables();
  const auto application = files.find("kestrune.exe");
  const bool updated = Updated(f);
  // A silent point counts only when its silence came and ended a wait of the
  // client; with waits of 30 s, no time-out of the run came from anything
  // else.
  const int silences = f.server.Silences();
  if (point.silent && silences == 0) result.broken += " the silence was never reached";
  if (!point.silent && silences != 0) result.broken += " the server kept quiet unasked";
  if (silence.Felt() != silences) {
    result.broken += " " + std::to_string(silences) + " silences, " +
                     std::to_string(silence.Felt()) + " ended a wait";
  }
  if (application == files.end()) {
    result.broken += " no kestrune.exe";
  } else if (application->second != kOld && !updated) {
    result.broken = "kestrune.exe holds neither the old nor the signed build";
  }
  for (const std::string& started : f.starter.started) {
    if (started != kNewBuild) result.broken += " started something unsigned";
  }
  if (updated && f.starter.started.empty()) result.broken += " updated but not started";
  // Only a checked build leads to the backup move.
  const auto& moves = f.files.moves;
  if (!updated &&
      std::find(moves.begin(), moves.end(), "kestrune.exe>1kestrune.exe") != moves.end()) {
    result.broken += " the application was moved for a build that did not pass";
  }
  if (!updated && f.shell.boxes.empty() && f.failure.empty()) result.broken += " no message";
  if (updated) {
    result.outcome = "updated, new build started";
  } else if (!f.failure.empty()) {
    result.outcome = "old kept, error shown: " + f.failure.substr(0, f.failure.find('\r'));
  } else {
    const std::string& last = f.shell.boxes.back();
    result.outcome = "old kept, box: " + last.substr(0, last.find('\r'));
  }
  return result;
}

// The clean run that the conversation's points are learnt from: a whole
// update, refresh included, so that a conversation cut short by a
// regression cannot quietly take points away.
std::vector<std::string> CleanConversation() {
  UpdateFixture clean;
  Arrange(clean);
  clean.Run();
  clean.ftp.Disconnect();
  EXPECT_TRUE(Updated(clean)) << "the clean run did not update";
  EXPECT_EQ(clean.starter.started, std::vector<std::string>{kNewBuild});
  EXPECT_EQ(clean.shell.boxes, std::vector<std::string>{});
  EXPECT_EQ(clean.failure, "");
  EXPECT_EQ(clean.folder.Read("Report/a.fr3"), "report");
  EXPECT_EQ(clean.folder.Read("schemas/a.fr3"), "report");
  EXPECT_EQ(clean.server.Silences(), 0);
  return clean.server.Commands();
}

// Every command of a normal conversation (refresh included), learnt from a
// clean run, with the server closing the connection instead of answering it,
// and staying silent instead.
std::vector<FaultPoint> ConversationFaults() {
  std::vector<FaultPoint> points;
  points.push_back(
      {"close instead of the greeting", {{"GREETING", "", FtpRule::kReplyAndClose, 0, true}}, {}});
  points.push_back(
      {"silence instead of the greeting", {{"GREETING", "", FtpRule::kNoReply, 0}}, {}, true});
  std::map<std::string, int> seen;
  for (const std::string& command : CleanConversation()) {
    const std::string verb = command.substr(0, command.find(' '));
    if (verb == "QUIT") continue;
    const int occurrence = ++seen[verb];
    const std::string label = command.rfind("PASS", 0) == 0 ? "PASS" : command;
    const std::string at = label + " #" + std::to_string(occurrence);
    points.push_back(
        {"close after " + at, {{verb, "", FtpRule::kReplyAndClose, occurrence, true}}, {}});
    points.push_back(
        {"silence after " + at, {{verb, "", FtpRule::kNoReply, occurrence}}, {}, true});
    points.push_back({"421 to " + at,
                      {{verb, "421 Service not available, closing control connection.",
                        FtpRule::kReplyAndClose, occurrence}},
                      {}});
  }
  return points;
}

std::vector<FaultPoint> TransferFaults() {
  std::vector<FaultPoint> points;
  for (std::size_t offset :
       {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{40000}}) {
    FtpDataScript reset;
    reset.reset_after = offset;
    reset.closing = "426 Connection closed; transfer aborted.";
    points.push_back({"data reset after " + std::to_string(offset) + " bytes", {}, reset});
    FtpDataScript reset_then_ok = reset;
    reset_then_ok.closing = "226 Transfer complete.";
    points.push_back(
        {"data reset after " + std::to_string(offset) + " bytes, then 226", {}, reset_then_ok});
    FtpDataScript stall;
    stall.stall_after = offset;
    points.push_back({"data silent after " + std::to_string(offset) + " bytes", {}, stall, true});
  }
  FtpDataScript closing_421;
  closing_421.closing = "421 Service not available, closing control connection.";
  points.push_back({"421 as the closing reply", {}, closing_421});
  FtpDataScript no_closing;
  no_closing.closing = "";
  points.push_back({"no closing reply", {}, no_closing, true});
  return points;
}

TEST(FaultPoints, PromiseHoldsAtEveryFaultPoint) {
  std::vector<FaultPoint> points = ConversationFaults();
  for (FaultPoint& point : TransferFaults()) points.push_back(std::move(point));
  // The greeting's 2, 3 for each of the 38 commands of today's clean
  // conversation (QUIT aside), 14 on the data connection. A conversation that
  // grows adds points; one that shrinks must be looked at, not taken in.
  EXPECT_GE(points.size(), 130u) << "the clean conversation lost commands";

  std::ostringstream table;
  table << "fault point" << std::string(42, ' ') << "| outcome\n";
  for (const FaultPoint& point : points) {
    SCOPED_TRACE(point.name);
    const Result result = RunWith(point);
    EXPECT_EQ(result.broken, "");
    table << std::left << std::setw(53) << point.name << "| "
          << (result.broken.empty() ? result.outcome : "BROKEN:" + result.broken) << "\n";
  }
  std::cout << table.str();
  std::ofstream("fault-points.txt") << table.str();
}

}  // namespace
}  // namespace versao::testing
