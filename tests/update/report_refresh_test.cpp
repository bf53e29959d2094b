#include "update/report_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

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
  f.PublishSigned("a.fr3", "A");
  f.PublishSigned("b.fr3", "B");
  f.Refresh();
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(f.Retrieved(), (Texts{"b.fr3.sig", "b.fr3", "a.fr3.sig", "a.fr3"}));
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
  f.PublishSigned("a.fr3", "A");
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
  f.PublishSigned("a.xsd", "A");
  f.PublishSigned("b.xsd", "B");
  f.Refresh();
  ASSERT_EQ(f.shell.boxes.size(), 2u);
  for (const std::string& name : {std::string("a.xsd"), std::string("b.xsd")}) {
    const std::string& box = f.shell.boxes[name == "a.xsd" ? 0 : 1];
    EXPECT_EQ(box.rfind("Cannot create file \"", 0), 0u) << box;
    EXPECT_NE(box.find("schemas" + std::string(PathSeparator()) + name + "\". "), std::string::npos)
        << box;
  }
  // Only the signatures, fetched before each download.
  EXPECT_EQ(f.Retrieved(), (Texts{"a.xsd.sig", "b.xsd.sig"}));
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
  f.PublishSigned("locked.fr3", "new locked");
  f.PublishSigned("broken.fr3", "new broken");
  // The fourth: locked.fr3.sig, locked.fr3, broken.fr3.sig, broken.fr3.
  f.server.AddRule({"RETR", "451 Local error in processing.", FtpRule::kReply, 4});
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
  f.PublishSigned("a.fr3", "new");
  f.Refresh();
  EXPECT_EQ(f.folder.Read("report/a.fr3"), "new");
  EXPECT_EQ(f.Retrieved(), (Texts{"a.fr3.sig", "a.fr3", "a.fr3.sig", "a.fr3"}));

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

// The box for a file whose signature does not hold: its local path as the
// refresh builds it.
std::string UnsignedBox(const RefreshFixture& f, const std::string& name) {
  return "O arquivo \"" + f.folder.WithSeparator() + "report/" + name +
         "\" recebido do servidor não tem assinatura válida e não foi instalado.";
}

struct SignatureRow {
  const char* name;
  std::function<void(RefreshFixture&)> arrange;  // the server's a.fr3 holds "new"
  bool installed;
};

// A file replaces the local copy only when its own signature, fetched first,
// holds with the installation's key; otherwise the copy stays, the download
// is gone, and one box names the file.
TEST(ReportRefresh, SignatureDecidesWhetherTheFileIsInstalled) {
  const SignatureRow rows[] = {
      {"good signature", [](RefreshFixture& f) { f.PublishSigned("a.fr3", "new"); }, true},
      {"no signature", [](RefreshFixture& f) { f.server.AddFile("a.fr3", "new"); }, false},
      {"empty signature",
       [](RefreshFixture& f) {
         f.server.AddFile("a.fr3", "new");
         f.server.AddFile("a.fr3.sig", "");
       },
       false},
      {"signature of other bytes",
       [](RefreshFixture& f) {
         f.server.AddFile("a.fr3", "new");
         f.server.AddFile("a.fr3.sig", FakeSignatures::SignatureOf("other"));
       },
       false},
      {"file changed after it was signed",
       [](RefreshFixture& f) {
         f.PublishSigned("a.fr3", "new");
         f.server.AddFile("a.fr3", "new, changed");
       },
       false},
      {"signature of the file's first bytes only",
       [](RefreshFixture& f) {
         f.server.AddFile("a.fr3", "new");
         f.server.AddFile("a.fr3.sig", FakeSignatures::SignatureOf("ne"));
       },
       false},
      {"signature larger than any signature",
       [](RefreshFixture& f) {
         f.server.AddFile("a.fr3", "new");
         f.server.AddFile("a.fr3.sig", FakeSignatures::SignatureOf("new") +
                                           std::string(kMaxSignatureBytes, ' '));
       },
       false},
      {"signature refused by the server",
       [](RefreshFixture& f) {
         f.PublishSigned("a.fr3", "new");
         f.server.AddRule({"RETR", "550 Permission denied.", FtpRule::kReply, 1});
       },
       false},
      {"signed for another key",
       [](RefreshFixture& f) {
         f.PublishSigned("a.fr3", "new");
         f.settings.SigningKey = {9, 9, 9};
       },
       false},
  };
  for (const SignatureRow& row : rows) {
    for (bool with_copy : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (with_copy ? ", local copy" : ", no local copy"));
      RefreshFixture f;
      if (with_copy) f.folder.Write("report/a.fr3", "old");
      f.server.SetListing("a.fr3\r\n");
      row.arrange(f);
      f.Refresh();
      EXPECT_EQ(f.failure, "");
      // The signature comes first, then the file (into memory, then beside
      // the local copy).
      EXPECT_EQ(f.Retrieved(), (Texts{"a.fr3.sig", "a.fr3"}));
      std::map<std::string, std::string> expected{{"report/.keep", ""}};
      if (row.installed) {
        expected["report/a.fr3"] = "new";
        EXPECT_EQ(f.shell.boxes, Texts{});
      } else {
        if (with_copy) expected["report/a.fr3"] = "old";
        EXPECT_EQ(f.shell.boxes, Texts{UnsignedBox(f, "a.fr3")});
      }
      EXPECT_EQ(f.folder.Files(), expected);
    }
  }
}

// Among several files only those whose signature holds change; a failed
// download shows its own text and no signature box.
TEST(ReportRefresh, OnlySignedFilesChangeTheInstallation) {
  RefreshFixture f;
  f.folder.Write("report/good.fr3", "old good");
  f.folder.Write("report/forged.fr3", "old forged");
  f.folder.Write("report/lost.fr3", "old lost");
  f.folder.Write("report/kept.fr3", "not listed");
  f.server.SetListing("good.fr3\r\nforged.fr3\r\nlost.fr3\r\nnew.fr3\r\nunsigned.fr3\r\n");
  f.PublishSigned("good.fr3", "new good");
  f.server.AddFile("forged.fr3", "new forged");
  f.server.AddFile("forged.fr3.sig", FakeSignatures::SignatureOf("new good"));
  f.server.AddFile("lost.fr3.sig", FakeSignatures::SignatureOf("new lost"));
  f.PublishSigned("new.fr3", "brand new");
  f.server.AddFile("unsigned.fr3", "unsigned");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes, (Texts{UnsignedBox(f, "forged.fr3"), "No such file.\r\n",
                                  UnsignedBox(f, "unsigned.fr3")}));
  EXPECT_EQ(f.folder.Files(),
            (std::map<std::string, std::string>{{"report/.keep", ""},
                                                {"report/good.fr3", "new good"},
                                                {"report/forged.fr3", "old forged"},
                                                {"report/lost.fr3", "old lost"},
                                                {"report/kept.fr3", "not listed"},
                                                {"report/new.fr3", "brand new"}}));
}

// Listed signatures are never installed, nor asked for a signature of their
// own, whatever the case of their ending.
TEST(ReportRefresh, SignatureNamesAreNeverInstalled) {
  RefreshFixture f;
  f.PublishSigned("a.fr3", "A");
  f.server.AddFile("B.SIG", "upper");
  f.server.AddFile("c.Sig", "mixed");
  f.server.AddFile(".sig", "only the ending");
  f.server.SetListing("a.fr3.sig\r\nB.SIG\r\nc.Sig\r\n.sig\r\na.fr3\r\n");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes, Texts{});
  EXPECT_EQ(f.Retrieved(), (Texts{"a.fr3.sig", "a.fr3"}));
  EXPECT_EQ(f.folder.Files(),
            (std::map<std::string, std::string>{{"report/.keep", ""}, {"report/a.fr3", "A"}}));

  for (const char* name : {"a.sig", "A.SIG", "x.fr3.Sig", ".sig"}) {
    EXPECT_TRUE(IsSignatureName(name)) << name;
  }
  for (const char* name : {"a.fr3", "sig", "a.sigs", "a.si", "asig", "a.sig.fr3"}) {
    EXPECT_FALSE(IsSignatureName(name)) << name;
  }
}

// The version marker is a refreshed file like the others: a forged one is not
// installed, so the next run refreshes again; a signed one ends the
// refreshes.
TEST(ReportRefresh, MarkerOnlyWithItsSignature) {
  struct Row {
    const char* name;
    bool signed_marker;
  };
  for (const Row& row : {Row{"forged marker", false}, Row{"signed marker", true}}) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", "old application");
    f.folder.Write("Report/old.fr3", "x");
    f.folder.Write("schemas/.keep", "");
    f.Publish("server copy", "new build");
    f.server.SetListing("versao.txt\r\n");
    f.server.AddFile("versao.txt", "2.0");
    f.server.AddFile("versao.txt.sig",
                     FakeSignatures::SignatureOf(row.signed_marker ? "2.0" : "1.0"));
    for (int run = 0; run < 2; ++run) {
      f.Run();
      // The run leaves its connection open until the program ends.
      f.ftp.Disconnect();
      EXPECT_EQ(f.failure, "");
      EXPECT_EQ(f.folder.Has("Report/versao.txt"), row.signed_marker);
    }
    int refreshes = 0;
    for (const std::string& command : f.server.Commands()) {
      if (command == "CWD exemplo.com/web/report/") ++refreshes;
    }
    EXPECT_EQ(refreshes, row.signed_marker ? 1 : 2);
    // The same listing names the marker in the schemas folder too.
    Texts expected;
    for (int run = 0; !row.signed_marker && run < 2; ++run) {
      for (const char* folder : {"report/", "schemas/"}) {
        expected.push_back("O arquivo \"" + f.folder.WithSeparator() + folder +
                           "versao.txt\" recebido do servidor não tem assinatura válida e não foi "
                           "instalado.");
      }
    }
    EXPECT_EQ(f.shell.boxes, expected);
  }
}

}  // namespace
}  // namespace versao::testing
