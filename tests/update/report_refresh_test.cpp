#include "update/report_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

struct RefreshFixture : UpdateFixture {
  RefreshFixture() {
    texts.FtpPassword = kPassword;
    texts.RemoteSubfolder = "report/";
    folder.Write("report/.keep", "");
  }
  void Refresh() {
    try {
      AtualizaReport(Environment(), settings, texts);
    } catch (const Exception& left) {
      failure = left.Message();
    }
  }
  Texts Retrieved() {
    Texts retrieved;
    for (const std::string& command : server.Commands()) {
      if (command.rfind("RETR ", 0) == 0) retrieved.push_back(command.substr(5));
    }
    return retrieved;
  }
};

// Names come in listing order; a name that could leave the folder is passed
// over without a word.
TEST(ReportRefresh, ListingOrderAndHostileNames) {
  RefreshFixture f;
  f.server.SetListing("b.fr3\r\n../x\r\n..\\x\r\nC:x\r\n.\r\n..\r\nsub/y\r\na.fr3\r\n");
  f.server.AddFile("a.fr3", "A");
  f.server.AddFile("b.fr3", "B");
  f.Refresh();
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(f.Retrieved(), (Texts{"b.fr3", "a.fr3"}));
  EXPECT_TRUE(f.shell.boxes.empty());
  EXPECT_EQ(f.folder.Read("report/a.fr3"), "A");
  EXPECT_EQ(f.folder.Read("report/b.fr3"), "B");
  EXPECT_EQ(f.folder.Files().size(), 3u);  // .keep, a.fr3, b.fr3: nothing outside
  EXPECT_FALSE(f.ftp.Connected());
}

TEST(ReportRefresh, PlainFileNames) {
  for (const char* bad : {"", ".", "..", "../x", "..\\x", "C:x", "a/b", "a\\b", "x:"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
  for (const char* good : {"a.fr3", "...", ".hidden", "versao.txt", "relatório.fr3"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  }
}

// A refused entry (a folder's name) gives its own box; the next still comes.
TEST(ReportRefresh, RefusedEntryGivesOneBoxAndLoopGoesOn) {
  RefreshFixture f;
  f.server.SetListing("sub\r\na.fr3\r\n");
  f.server.AddFile("a.fr3", "A");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes, Texts{"No such file.\r\n"});
  EXPECT_EQ(f.folder.Read("report/a.fr3"), "A");
  EXPECT_FALSE(f.folder.Has("report/sub"));
}

// Without a local "schemas" folder every file fails to be created, each in
// its own box naming the file the user knows.
TEST(ReportRefresh, MissingLocalFolderGivesCannotCreatePerFile) {
  RefreshFixture f;
  f.texts.RemoteSubfolder = "schemas/";
  f.server.SetListing("a.xsd\r\nb.xsd\r\n");
  f.server.AddFile("a.xsd", "A");
  f.server.AddFile("b.xsd", "B");
  f.Refresh();
  ASSERT_EQ(f.shell.boxes.size(), 2u);
  for (const std::string& name : {std::string("a.xsd"), std::string("b.xsd")}) {
    const std::string& box = f.shell.boxes[name == "a.xsd" ? 0 : 1];
    EXPECT_EQ(box.rfind("Cannot create file \"", 0), 0u) << box;
    EXPECT_NE(box.find("schemas" + std::string(PathSeparator()) + name + "\". "), std::string::npos)
        << box;
  }
  EXPECT_EQ(f.Retrieved(), Texts{});
}

// A copy that cannot be replaced stays, with the usual text; a failed
// download keeps the previous copy whole.
TEST(ReportRefresh, PreviousCopyKeptWhenNotReplaced) {
  RefreshFixture f;
  f.folder.Write("report/locked.fr3", "old locked");
  f.folder.Write("report/broken.fr3", "old broken");
  std::filesystem::permissions(f.folder.Path() / "report" / "locked.fr3",
                               std::filesystem::perms::owner_read);
  f.server.SetListing("locked.fr3\r\nbroken.fr3\r\n");
  f.server.AddFile("locked.fr3", "new locked");
  f.server.AddFile("broken.fr3", "new broken");
  f.server.AddRule({"RETR", "451 Local error in processing.", FtpRule::kReply, 2});
  f.Refresh();
  EXPECT_EQ(f.shell.boxes,
            (Texts{"Destination file already exists.", "Local error in processing.\r\n"}));
  EXPECT_EQ(f.folder.Read("report/locked.fr3"), "old locked");
  EXPECT_EQ(f.folder.Read("report/broken.fr3"), "old broken");
  EXPECT_EQ(f.folder.Files().size(), 3u);  // no partial file left behind
}

TEST(ReportRefresh, ReplacesCopiesAndKeeps450AsEmptyListing) {
  RefreshFixture f;
  f.folder.Write("report/a.fr3", "old");
  f.server.SetListing("a.fr3\na.fr3\r");
  f.server.AddFile("a.fr3", "new");
  f.Refresh();
  EXPECT_EQ(f.folder.Read("report/a.fr3"), "new");
  EXPECT_EQ(f.Retrieved(), (Texts{"a.fr3", "a.fr3"}));

  RefreshFixture empty;
  empty.server.AddRule({"NLST", "450 No files found.", FtpRule::kReply, 0});
  empty.Refresh();
  EXPECT_EQ(empty.failure, "");
  EXPECT_TRUE(empty.shell.boxes.empty());
}

// A refused listing leaves the refresh with the server's text.
TEST(ReportRefresh, RefusedListingLeavesWithReplyText) {
  RefreshFixture f;
  f.server.AddRule({"NLST", "550 No such directory.", FtpRule::kReply, 0});
  f.Refresh();
  EXPECT_EQ(f.failure, "No such directory.\r\n");
}

TEST(ReportRefresh, UnreachableAndRefusedLoginFailTheListing) {
  RefreshFixture unreachable;
  unreachable.settings.ServerPort = 1;
  unreachable.Refresh();
  EXPECT_EQ(unreachable.failure, "Not Connected");

  RefreshFixture refused;
  refused.server.SetAccount(kUser, "other");
  refused.Refresh();
  EXPECT_EQ(refused.failure, "Connection Closed Gracefully.");
}

}  // namespace
}  // namespace versao::testing
