// The name listing (List, DirectoryListing) against the scripted server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_ftp.h"
#include "server/ftp/ftp_failures.h"
#include "support/temp_folder.h"

namespace versao::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Keeps the order of the listing, so the tests also check the order of the names.
std::vector<std::string> Names(const TIdFTP& ftp) {
  std::vector<std::string> names;
  for (const TIdFTPListItem& item : ftp.DirectoryListing()) names.push_back(item.FileName);
  return names;
}

const std::vector<std::string> kListingCommands = {"TYPE A", "PASV", "NLST", "TYPE I"};

// The listing is what the server would send. When a rule refuses a command, names must be empty
// although the listing has text.
struct ListRow {
  const char* name;
  std::string listing;
  std::vector<FtpRule> rules;
  std::string failure;
  std::vector<std::string> names;
};

TEST(ListTest, ListsBareNamesInAsciiType) {
  const ListRow rows[] = {
      {"CR LF", "a.fr3\r\nb.fr3\r\n", {}, "", {"a.fr3", "b.fr3"}},
      {"LF alone", "a.fr3\nb.fr3\n", {}, "", {"a.fr3", "b.fr3"}},
      {"CR alone", "a.fr3\rb.fr3\r", {}, "", {"a.fr3", "b.fr3"}},
      {"folders, dots and blanks kept",
       ".\r\n..\r\nsub\r\n a b \r\n",
       {},
       "",
       {".", "..", "sub", " a b "}},
      {"an empty folder", "", {}, "", {}},
      {"a repeated name taken once",
       [] {
         // The text has 4002 lines but three different names. Each stays where it first appeared,
         // "A.fr3" counts as a name of its own because case matters, and the line ends are mixed
         // on purpose.
         std::string listing = "b.fr3\r\n";
         for (int i = 0; i < 2000; ++i) listing += "a.fr3\r\nb.fr3\n";
         return listing + "A.fr3\r\n";
       }(),
       {},
       "",
       {"b.fr3", "a.fr3", "A.fr3"}},
      {"NLST answered 450", "a.fr3\r\n", {{"NLST", "450 No files found."}}, "", {}},
      {"NLST refused 550",
       "a.fr3\r\n",
       {{"NLST", "550 Permission denied."}},
       "Permission denied.\r\n",
       {}},
      {"TYPE A refused",
       "a.fr3\r\n",
       {{"TYPE", "504 No ASCII.", FtpRule::kReply, 2}},
       "No ASCII.\r\n",
       {}},
      {"TYPE I refused afterwards",
       "a.fr3\r\n",
       {{"TYPE", "504 No binary.", FtpRule::kReply, 3}},
       "No binary.\r\n",
       {}},
  };
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = ScriptedFtp::With(row.rules);
    owned->server.SetListing(row.listing);
    owned->ftp->Connect();
    EXPECT_EQ(FailureOf([&] { owned->ftp->List("", false); }), row.failure);
    EXPECT_EQ(Names(*owned->ftp), row.names);
  }
}

// The type comes back after the listing, also when the listing fails.
TEST(ListTest, RestoresBinaryTypeWhateverHappens) {
  const struct {
    const char* name;
    std::vector<FtpRule> rules;
  } rows[] = {
      {"a listing", {}},
      {"a refused listing", {{"NLST", "550 No."}}},
      {"an empty listing", {{"NLST", "450 Empty."}}},
      {"a refused PASV", {{"PASV", "500 No passive."}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto owned = ScriptedFtp::With(row.rules);
    owned->ftp->Connect();
    // Some rows fail and others don't. The outcome is dropped because only the commands matter
    // here.
    FailureOf([&] { owned->ftp->List("", false); });
    owned->ftp.reset();
    std::vector<std::string> commands = owned->server.Commands();
    commands.erase(commands.begin(), commands.begin() + LoginCommands().size());
    // Calling front or back on an empty vector is undefined, so the test has to stop here.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "TYPE A");
    EXPECT_EQ(commands.back(), "TYPE I");
  }
}

TEST(ListTest, SendsTheListingCommands) {
  ScriptedFtp scripted;
  scripted.ftp->Connect();
  scripted.ftp->List("", false);
  scripted.ftp.reset();
  EXPECT_THAT(scripted.server.Commands(),
              ElementsAreArray(Concat(LoginCommands(), kListingCommands)));
}

// PRET names the coming transfer command and has to go out before PASV, so that the server can
// prepare the right data connection.
TEST(ListTest, AsksPretWhenTheServerAnnouncesIt) {
  ScriptedFtp scripted;
  scripted.server.SetFeatures({"PRET", "SIZE"});
  scripted.ftp->Connect();
  scripted.ftp->List("", false);
  scripted.ftp.reset();
  EXPECT_THAT(
      scripted.server.Commands(),
      ElementsAreArray(Concat(LoginCommands(), {"TYPE A", "PRET NLST", "PASV", "NLST", "TYPE I"})));
}

// A name goes back to the server in the bytes it came in: one byte per
// character, or UTF-8 once the server announces "UTF8".
TEST(ListTest, DecodesNamesWithTheConnectionsEncoding) {
  // The same name in two wire forms: the letter is the single byte F3 in one and the pair C3 B3 in
  // the other. Both must appear in the listing as the same UTF-8 text.
  const struct {
    const char* name;
    std::vector<std::string> features;
    std::string wire_name;
  } rows[] = {
      {"one byte per character", {"SIZE"}, "relat\xf3rio.fr3"},
      {"UTF-8", {"SIZE", "UTF8"}, "relat\xc3\xb3rio.fr3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    ScriptedFtp scripted;
    scripted.server.SetFeatures(row.features);
    scripted.server.AddFile(row.wire_name, "report");
    scripted.ftp->Connect();
    scripted.ftp->List("", false);
    EXPECT_THAT(Names(*scripted.ftp), ElementsAre("relat\xc3\xb3rio.fr3"));
    // The way back: the server knows the file only by its wire bytes, so Get finds it only if the
    // name is encoded as it was decoded.
    scripted.ftp->Get(scripted.ftp->DirectoryListing()[0].FileName, folder / "r.fr3", false, false);
    EXPECT_EQ(folder.Read("r.fr3"), "report");
  }
}

// Each Connect takes a new feature list, and the encoding with it.
TEST(ListTest, ForgetsUtf8AtTheNextConnect) {
  ScriptedFtp scripted;
  scripted.server.SetFeatures({"UTF8"});
  scripted.server.SetListing("\xc3\xa9\r\n");
  scripted.ftp->Connect();
  scripted.ftp->List("", false);
  EXPECT_THAT(Names(*scripted.ftp), ElementsAre("\xc3\xa9"));
  scripted.ftp->Disconnect();
  scripted.server.SetFeatures({"SIZE"});
  scripted.ftp->Connect();
  scripted.ftp->List("", false);
  // Without UTF8 each of the two bytes is a character of its own. C3 becomes C3 83 and A9 becomes
  // C2 A9, so one letter turns into two.
  EXPECT_THAT(Names(*scripted.ftp), ElementsAre("\xc3\x83\xc2\xa9"));
}

TEST(ListTest, ReplacesThePreviousListing) {
  ScriptedFtp scripted;
  scripted.server.SetListing("a\r\nb\r\n");
  scripted.ftp->Connect();
  scripted.ftp->List("", false);
  // Changed on the open connection, so the second List must drop the old names itself, with no new
  // Connect to clear them.
  scripted.server.SetListing("c\r\n");
  scripted.ftp->List("", false);
  EXPECT_THAT(Names(*scripted.ftp), ElementsAre("c"));
}

TEST(ListTest, RaisesWorkEvents) {
  ScriptedFtp scripted;
  std::string listing;
  while (listing.size() < 40000) listing += "report-" + std::to_string(listing.size()) + ".fr3\r\n";
  scripted.server.SetListing(listing);
  scripted.ftp->Connect();
  scripted.ftp->List("", false);
  // The events carry running totals: one after the first 32768 bytes and one at the end with the
  // full size, not the size of the last piece. The listing stops just above 40000 bytes, so there
  // is no second full piece.
  EXPECT_THAT(scripted.work, ElementsAre(32768, static_cast<std::int64_t>(listing.size())));
}

TEST(ListTest, FailsLikeTheConnectionBefore) {
  {
    TIdFTP never;
    EXPECT_EQ(FailureOf([&] { never.List("", false); }), kNotConnected);
    EXPECT_THAT(never.DirectoryListing(), IsEmpty());
  }
  ScriptedFtp refused{{"PASS", "530 Login incorrect."}};
  // The login is expected to fail; FailureOf keeps the exception from ending the test.
  FailureOf([&] { refused.ftp->Connect(); });
  EXPECT_EQ(FailureOf([&] { refused.ftp->List("", false); }), kConnClosedGracefully);
  refused.ftp.reset();
  // The record ends with the login's QUIT, so the List after it sent nothing.
  EXPECT_THAT(refused.server.Commands(),
              ElementsAre(std::string("USER ") + kUser, std::string("PASS ") + kPassword, "QUIT"));
}

// Millions of names are not kept: the listing fails with a clear text and
// the connection stays usable.
TEST(ListTest, RefusesAListingOverItsCap) {
  ScriptedFtp scripted;
  std::string listing;
  // The loop stops with the first name that passes the cap, so the listing is too large by less
  // than one line.
  for (int i = 0; listing.size() <= TIdFTP::kMaxListingBytes; ++i) {
    listing += "name-" + std::to_string(i) + "\r\n";
  }
  scripted.server.SetListing(listing);
  scripted.server.AddFile("a", "12");
  scripted.ftp->Connect();
  EXPECT_THROW(scripted.ftp->List("", false), EIdFTPTooMuchData);
  // The right answer to SIZE shows that no leftover reply of the broken-off listing was taken for
  // it.
  EXPECT_EQ(scripted.ftp->Size("a"), 2);
  scripted.ftp.reset();
  // SIZE is the last command, so the connection that refused the listing was neither quit nor
  // replaced.
  EXPECT_EQ(scripted.server.Commands().back(), "SIZE a");
}

}  // namespace
}  // namespace versao::testing
