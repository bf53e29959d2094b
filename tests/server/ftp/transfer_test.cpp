// ChangeDir, Size, Get and GetToMemory against the scripted server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_ftp.h"
#include "server/ftp/ftp_failures.h"
#include "support/silence_as_timeout.h"
#include "support/temp_folder.h"

namespace versao::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kExe = "kestrune.exe";

// Bytes that show any reordering or loss: each position holds its own value.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Compares bytes without printing megabytes when they differ.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at " << at;
}

struct ChangeDirRow {
  const char* reply;
  std::string failure;
};

TEST(ChangeDirTest, AcceptsOnly200_250_257) {
  const ChangeDirRow rows[] = {
      {"250 Directory changed.", ""},
      {"200 OK", ""},
      {"257 \"/x\" is current", ""},
      {"550 No such folder.", "No such folder.\r\n"},
      {"530 Not logged in.", "Not logged in.\r\n"},
  };
  for (const ChangeDirRow& row : rows) {
    SCOPED_TRACE(row.reply);
    ScriptedFtp scripted{{"CWD", row.reply}};
    scripted.ftp->Connect();
    EXPECT_EQ(FailureOf([&] { scripted.ftp->ChangeDir("example.com/web/cliente/"); }), row.failure);
    EXPECT_TRUE(scripted.ftp->Connected());
    scripted.ftp.reset();
    EXPECT_THAT(scripted.server.Commands(),
                ElementsAreArray(Concat(LoginCommands(), {"CWD example.com/web/cliente/"})));
  }
}

struct SizeRow {
  const char* name;
  std::vector<FtpRule> rules;
  std::int64_t size;
  std::string failure;
  bool connected_after;
};

TEST(SizeTest, ReadsA213AndGivesMinusOneForAnythingElse) {
  const SizeRow rows[] = {
      {"213 with the size", {{"SIZE", "213 1048576"}}, 1048576, "", true},
      {"213 beyond 32 bits", {{"SIZE", "213 6442450944"}}, 6442450944, "", true},
      {"213 with no number", {{"SIZE", "213 unknown"}}, -1, "", true},
      // Another positive reply with a number in it is still no size.
      {"250 with a number", {{"SIZE", "250 1234"}}, -1, "", true},
      {"212 with a number", {{"SIZE", "212 1234"}}, -1, "", true},
      {"200 with a number", {{"SIZE", "200 1234"}}, -1, "", true},
      {"550 missing file", {{"SIZE", "550 No such file."}}, -1, "", true},
      {"500 unknown command", {{"SIZE", "500 Unknown command."}}, -1, "", true},
      {"502 not implemented", {{"SIZE", "502 Not implemented."}}, -1, "", true},
      {"421 closes",
       {{"SIZE", "421 Service not available, closing."}},
       0,
       "Service not available, closing.\r\n",
       false},
      {"the server closes",
       {{"SIZE", "", FtpRule::kReplyAndClose, 0, true}},
       0,
       kConnClosedGracefully,
       false},
  };
  for (const SizeRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = ScriptedFtp::With(row.rules);
    TIdFTP& ftp = *owned->ftp;
    ftp.Connect();
    std::int64_t size = 0;
    EXPECT_EQ(FailureOf([&] { size = ftp.Size(kExe); }), row.failure);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(ftp.Connected(), row.connected_after);
    owned->ftp.reset();
    EXPECT_THAT(owned->server.Commands(),
                ElementsAreArray(Concat(LoginCommands(), {"SIZE " + kExe})));
  }
}

TEST(SizeTest, TimesOutAndStaysConnected) {
  ScriptedFtp scripted{{"SIZE", "", FtpRule::kNoReply, 1}};
  SilenceAsTimeout silence(scripted.server, *scripted.ftp);
  scripted.server.AddFile(kExe, "12345");
  scripted.ftp->Connect();
  EXPECT_THROW(scripted.ftp->Size(kExe), EIdReadTimeout);
  EXPECT_TRUE(scripted.ftp->Connected());
  EXPECT_EQ(scripted.ftp->Size(kExe), 5);
  EXPECT_EQ(silence.Felt(), 1);
}

struct GetRow {
  const char* name;
  std::size_t size;  // of the server's file; the local file gets a prefix
  std::vector<FtpRule> rules;
  FtpDataScript data;
  std::string failure;
  std::size_t local_size;
  std::vector<std::int64_t> work;
};

FtpDataScript ResetAfter(std::size_t bytes) {
  FtpDataScript script;
  script.reset_after = bytes;
  return script;
}

FtpDataScript Closing(const char* reply) {
  FtpDataScript script;
  script.closing = reply;
  return script;
}

FtpDataScript Preliminary(const char* reply) {
  FtpDataScript script;
  script.preliminary = reply;
  return script;
}

TEST(GetTest, DownloadsBlockByBlock) {
  const GetRow rows[] = {
      {"70000 bytes", 70000, {}, {}, "", 70000, {32768, 65536, 70000}},
      {"exactly two blocks", 65536, {}, {}, "", 65536, {32768, 65536}},
      {"one byte", 1, {}, {}, "", 1, {1}},
      {"an empty file", 0, {}, {}, "", 0, {}},
      {"preliminary 125",
       100,
       {},
       Preliminary("125 Data connection already open."),
       "",
       100,
       {100}},
      {"preliminary 154", 100, {}, Preliminary("154 Ready."), "", 100, {100}},
      {"closing 250", 100, {}, Closing("250 Done."), "", 100, {100}},
      {"closing 225", 100, {}, Closing("225 Closing data connection."), "", 100, {100}},
      {"a reset after 40000 bytes, then 226",
       100000,
       {},
       ResetAfter(40000),
       "",
       40000,
       {32768, 40000}},
      {"a closing reply that fails",
       70000,
       {},
       Closing("451 Local error."),
       "Local error.\r\n",
       70000,
       {32768, 65536, 70000}},
      {"RETR refused 550",
       100,
       {{"RETR", "550 Permission denied."}},
       {},
       "Permission denied.\r\n",
       0,
       {}},
      {"RETR answered 450", 100, {{"RETR", "450 Not now."}}, {}, "", 0, {}},
      {"RETR refused 421", 100, {{"RETR", "421 Going down."}}, {}, "Going down.\r\n", 0, {}},
      {"PASV refused", 100, {{"PASV", "500 No passive."}}, {}, "No passive.\r\n", 0, {}},
      {"PASV without a port",
       100,
       {{"PASV", "227 Entering Passive Mode"}},
       {},
       "Invalid reply to PASV: Entering Passive Mode\r\n",
       0,
       {}},
  };
  for (const GetRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    auto owned = ScriptedFtp::With(row.rules);
    const std::string contents = Pattern(row.size);
    owned->server.AddFile(kExe, contents);
    owned->server.SetData("RETR", row.data);
    owned->ftp->Connect();
    EXPECT_EQ(FailureOf([&] { owned->ftp->Get(kExe, folder / "2kestrune.exe", false, false); }),
              row.failure);
    ASSERT_TRUE(folder.Has("2kestrune.exe")) << "the local file is always made";
    EXPECT_TRUE(SameBytes(folder.Read("2kestrune.exe"), contents.substr(0, row.local_size)));
    EXPECT_EQ(owned->work, row.work);
  }
}

struct StrayPreliminaryRow {
  const char* name;
  const char* replies;  // to RETR: a preliminary reply of another kind, then its final one
  std::string failure;
};

// A 1xx reply that opens no transfer still has its final reply to come: it
// is read with the transfer's failure, so the next command gets its own
// reply, not that one.
TEST(GetTest, AStrayPreliminaryReplyIsFollowedByItsFinalOne) {
  const StrayPreliminaryRow rows[] = {
      {"120, then 226", "120 Wait a moment.\n226 Done.", "Wait a moment.\r\n"},
      {"110, then 250", "110 Restart marker.\n250 Done.", "Restart marker.\r\n"},
      {"120, then 451", "120 Wait a moment.\n451 Local error.", "Local error.\r\n"},
  };
  for (const StrayPreliminaryRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool to_memory : {false, true}) {
      SCOPED_TRACE(to_memory ? "GetToMemory" : "Get");
      TempFolder folder;
      ScriptedFtp scripted{{"RETR", row.replies, FtpRule::kReply, 1}};
      scripted.server.AddFile(kExe, "MZ");
      scripted.ftp->Connect();
      EXPECT_EQ(FailureOf([&] {
                  if (to_memory) {
                    scripted.ftp->GetToMemory(kExe, 512);
                  } else {
                    scripted.ftp->Get(kExe, folder / "k", false, false);
                  }
                }),
                row.failure);
      EXPECT_EQ(scripted.ftp->Size(kExe), 2) << "the control connection is in step";
      EXPECT_EQ(FailureOf([&] { scripted.ftp->GetToMemory(kExe, 512); }), "");
    }
  }
}

TEST(GetTest, SendsNoTypeAndNoRest) {
  TempFolder folder;
  ScriptedFtp scripted;
  scripted.server.AddFile(kExe, "MZ");
  scripted.ftp->Connect();
  scripted.ftp->Get(kExe, folder / "2kestrune.exe", false, false);
  scripted.ftp.reset();
  EXPECT_THAT(scripted.server.Commands(),
              ElementsAreArray(Concat(LoginCommands(), {"PASV", "RETR " + kExe})));
}

TEST(GetTest, AsksPretWhenTheServerAnnouncesIt) {
  TempFolder folder;
  ScriptedFtp scripted;
  scripted.server.SetFeatures({"SIZE", "PRET"});
  scripted.server.AddFile(kExe, "MZ");
  scripted.ftp->Connect();
  scripted.ftp->Get(kExe, folder / "2kestrune.exe", false, false);
  scripted.ftp.reset();
  EXPECT_THAT(
      scripted.server.Commands(),
      ElementsAreArray(Concat(LoginCommands(), {"PRET RETR " + kExe, "PASV", "RETR " + kExe})));
}

// The data connection goes to the host of the control connection, whatever
// address the PASV reply names: a private one (NAT), this host by another
// name, or a third host. The listener is on 127.0.0.1 only, so a client that
// followed the reply to 127.0.0.2 would be refused.
TEST(GetTest, ConnectsTheDataToTheControlHost) {
  for (const char* address : {"192,168,0,10", "10,1,2,3", "127,0,0,2", "203,0,113,9"}) {
    SCOPED_TRACE(address);
    TempFolder folder;
    ScriptedFtp scripted;
    scripted.server.SetPasvAddress(address);
    scripted.server.AddFile(kExe, Pattern(1000));
    scripted.ftp->Connect();
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "k", false, false); }), "");
    EXPECT_TRUE(SameBytes(folder.Read("k"), Pattern(1000)));
  }
}

TEST(GetTest, TakesThePortOfAReplyInAnotherForm) {
  TempFolder folder;
  ScriptedFtp scripted{{"PASV", "227 Entering passive mode 192,168,0,10,{p1},{p2}"}};
  scripted.server.AddFile(kExe, "MZ");
  scripted.ftp->Connect();
  EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "k", false, false); }), "");
  EXPECT_EQ(folder.Read("k"), "MZ");
}

// Nothing reaches the server, and the file that is there stays as it was.
TEST(GetTest, RefusesAnExistingDestination) {
  TempFolder folder;
  folder.Write("kestrune.exe", "the application");
  ScriptedFtp scripted;
  scripted.server.AddFile(kExe, "new");
  scripted.ftp->Connect();
  EXPECT_THROW(scripted.ftp->Get(kExe, folder / "kestrune.exe", false, false),
               EIdFTPFileAlreadyExists);
  EXPECT_EQ(folder.Read("kestrune.exe"), "the application");
  scripted.ftp.reset();
  EXPECT_THAT(scripted.server.Commands(), ElementsAreArray(LoginCommands()));
}

TEST(GetTest, OverwritesWhenAllowed) {
  TempFolder folder;
  folder.Write("k", "old contents, longer");
  ScriptedFtp scripted;
  scripted.server.AddFile(kExe, "new");
  scripted.ftp->Connect();
  scripted.ftp->Get(kExe, folder / "k", true, false);
  EXPECT_EQ(folder.Read("k"), "new");
}

TEST(GetTest, ReportsALocalFileThatCannotBeMade) {
  TempFolder folder;
  ScriptedFtp scripted;
  scripted.server.AddFile(kExe, "new");
  scripted.ftp->Connect();
  const std::string local = folder.WithSeparator() + "schemas/a.xsd";
  try {
    scripted.ftp->Get(kExe, local, false, false);
    ADD_FAILURE() << "created a file in a missing folder";
  } catch (const EFCreateError& failure) {
    const std::string absolute = (folder.Path() / "schemas" / "a.xsd").string();
    EXPECT_THAT(failure.Message(), StartsWith("Cannot create file \"" + absolute + "\". "));
    EXPECT_GT(failure.Message().size(), absolute.size() + 24) << "the system's text follows";
    EXPECT_NE(failure.Message().back(), '.');
  }
  scripted.ftp.reset();
  EXPECT_THAT(scripted.server.Commands(), ElementsAreArray(LoginCommands()));
}

TEST(GetTest, FailsWithoutAConnectionButLeavesTheFile) {
  TempFolder folder;
  TIdFTP ftp;
  EXPECT_EQ(FailureOf([&] { ftp.Get(kExe, folder / "k", false, false); }), kNotConnected);
  EXPECT_TRUE(folder.Has("k"));
}

// No more data: the transfer fails with the time-out, unless the closing
// reply fails, whose text then takes its place. The server's stall ends the
// client's wait, so the data before it never runs against a short deadline.
TEST(GetTest, TimesOutOnAStalledDataConnection) {
  const struct {
    const char* closing;
    std::string failure;
  } rows[] = {
      {"226 Transfer complete.", kReadTimedOut},
      {"426 Connection closed; transfer aborted.", "Connection closed; transfer aborted.\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.closing);
    TempFolder folder;
    ScriptedFtp scripted;
    FtpDataScript script;
    script.stall_after = 40000;
    script.closing = row.closing;
    scripted.server.SetData("RETR", script);
    scripted.server.AddFile(kExe, Pattern(100000));
    SilenceAsTimeout silence(scripted.server, *scripted.ftp);
    scripted.ftp->Connect();
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "k", false, false); }), row.failure);
    EXPECT_EQ(silence.Felt(), 1);
    EXPECT_TRUE(SameBytes(folder.Read("k"), Pattern(40000))) << "what arrived stays";
    EXPECT_EQ(scripted.work, (std::vector<std::int64_t>{32768}))
        << "a block that never filled raises nothing";
    EXPECT_TRUE(scripted.ftp->Connected());
    EXPECT_EQ(scripted.ftp->Size(kExe), 100000) << "the control connection is in step";
  }
}

// The wait that TransferTimeout sets is the one that ends a stalled data
// connection: a real deadline, set only for the transfer whose data stalls
// at once, so no healthy byte ever runs under it.
TEST(GetTest, TheSetTransferTimeoutEndsTheWait) {
  TempFolder folder;
  ScriptedFtp scripted;
  FtpDataScript script;
  script.stall_after = 0;
  scripted.server.SetData("RETR", script);
  scripted.server.AddFile(kExe, Pattern(100));
  scripted.ftp->Connect();
  scripted.ftp->SetTransferTimeout(100);
  EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "k", false, false); }), kReadTimedOut);
  scripted.ftp->SetTransferTimeout(10000);
  EXPECT_EQ(scripted.ftp->Size(kExe), 100) << "the control connection is in step";
}

// A failure of the work event's handler ends the transfer with that failure,
// and the connection stays usable.
TEST(GetTest, StopsWhenTheWorkEventFails) {
  TempFolder folder;
  ScriptedFtp scripted;
  scripted.server.AddFile(kExe, Pattern(200000));
  scripted.ftp->Connect();
  scripted.ftp->SetOnWork([](TIdFTP&, TWorkMode, std::int64_t count) {
    if (count >= 65536) throw EAbort("stopped");
  });
  EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "k", false, false); }), "stopped");
  EXPECT_TRUE(SameBytes(folder.Read("k"), Pattern(65536)));
  EXPECT_EQ(scripted.ftp->Size(kExe), 200000);
}

struct LimitRow {
  const char* name;
  std::size_t file_size;
  bool endless;
  std::int64_t limit;
  std::string failure;
  std::size_t kept;
};

// A download given the size the server announced keeps no byte beyond it,
// whatever the server streams, and says which file and size it was.
TEST(GetTest, NeverKeepsMoreThanTheLimit) {
  const std::string too_large =
      "The file \"kestrune.exe\" is larger than the 60 bytes the server "
      "announced.";
  const LimitRow rows[] = {
      {"exactly the limit", 60, false, 60, "", 60},
      {"no limit", 100000, false, TIdFTP::kNoLimit, "", 100000},
      {"one byte beyond", 61, false, 60, too_large, 60},
      {"far beyond, in many blocks", 3 * TIdFTP::kRecvBufferSize, false, 60, too_large, 60},
      {"announced 60, streams without end", 60, true, 60, too_large, 60},
      {"empty file, limit 0", 0, false, 0, "", 0},
  };
  for (const LimitRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    ScriptedFtp scripted;
    scripted.server.AddFile(kExe, Pattern(row.file_size));
    FtpDataScript script;
    script.endless = row.endless;
    scripted.server.SetData("RETR", script);
    scripted.ftp->Connect();
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "k", false, false, row.limit); }),
              row.failure);
    EXPECT_TRUE(SameBytes(folder.Read("k"), Pattern(row.kept)));
    EXPECT_EQ(scripted.ftp->Size(kExe), static_cast<std::int64_t>(row.file_size))
        << "the control connection is in step";
  }
}

TEST(GetToMemoryTest, DownloadsWithinTheCap) {
  ScriptedFtp scripted;
  scripted.server.AddFile("kestrunen.exe.sig", Pattern(72));
  scripted.ftp->Connect();
  EXPECT_TRUE(SameBytes(scripted.ftp->GetToMemory("kestrunen.exe.sig", 512), Pattern(72)));
  EXPECT_TRUE(SameBytes(scripted.ftp->GetToMemory("kestrunen.exe.sig", 72), Pattern(72)));
  EXPECT_THAT(scripted.work, IsEmpty()) << "a signature beside a download moves no progress";
}

// A file larger than the cap fails with a clear text, whatever it is, and
// the connection stays usable. One byte beyond is all it takes.
TEST(GetToMemoryTest, RefusesAFileOverTheCap) {
  ScriptedFtp scripted;
  scripted.server.AddFile("kestrunen.exe.sig", Pattern(513));
  scripted.ftp->Connect();
  EXPECT_EQ(FailureOf([&] { scripted.ftp->GetToMemory("kestrunen.exe.sig", 512); }),
            "The file \"kestrunen.exe.sig\" is larger than 512 bytes.");
  EXPECT_EQ(scripted.ftp->Size("kestrunen.exe.sig"), 513);
}

TEST(GetToMemoryTest, FailsWithTheServersText) {
  ScriptedFtp scripted;
  scripted.ftp->Connect();
  EXPECT_EQ(FailureOf([&] { scripted.ftp->GetToMemory("kestrunen.exe.sig", 512); }),
            "No such file.\r\n");
}

// A server that drips keeps the client waiting no longer than the floor's
// window, though no single wait runs out; what arrived stays in the file.
TEST(TransferFloorTest, EndsADripOnTheDataConnection) {
  FtpTimeouts timeouts;
  timeouts.floor_bytes = 1024;
  timeouts.floor_window_ms = 300;
  {
    TempFolder folder;
    ScriptedFtp scripted;
    scripted.server.AddFile(kExe, Pattern(2000));
    FtpDataScript drip;
    drip.trickle_bytes = 1;
    drip.trickle_ms = 100;
    scripted.server.SetData("RETR", drip);
    scripted.ftp->Connect();
    scripted.ftp->SetTimeouts(timeouts);
    EXPECT_EQ(FailureOf([&] { scripted.ftp->Get(kExe, folder / "got", false, false); }),
              "The server sent fewer than 1024 bytes in 300 milliseconds.");
    EXPECT_LT(folder.Read("got").size(), 1024u);
    EXPECT_FALSE(folder.Read("got").empty());
  }
}

// A reply that drips is held to the same floor: it fails as a time-out, in
// one window, though each piece comes well within the single wait. Without
// the floor the reply would arrive whole a few seconds later. The cut-off
// reply leaves the connection out of step, so it is closed.
TEST(TransferFloorTest, EndsADripOfAReplyOnTheControlConnection) {
  FtpTimeouts timeouts;
  timeouts.read_ms = 10000;
  timeouts.floor_bytes = 1024;
  timeouts.floor_window_ms = 300;
  FtpRule drip{"SIZE", "213-" + std::string(1100, 'x') + "\n213 5"};
  drip.trickle_bytes = 16;
  drip.trickle_ms = 50;
  ScriptedFtp scripted{drip};
  scripted.ftp->Connect();
  scripted.ftp->SetTimeouts(timeouts);
  try {
    scripted.ftp->Size(kExe);
    FAIL() << "a reply of 1100 bytes at 16 bytes in 50 ms passed a floor of 1024 bytes in 300 ms";
  } catch (const EIdReadTimeout& stalled) {
    EXPECT_EQ(stalled.Message(), "The server sent fewer than 1024 bytes in 300 milliseconds.");
  }
  EXPECT_FALSE(scripted.ftp->Connected());
}

}  // namespace
}  // namespace versao::testing
