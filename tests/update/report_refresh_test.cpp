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
    ServeManifest();
    TrustedRelease trusted(signatures, {settings.SigningKey}, accepted_serial, 0);
    const UpdateEnvironment environment = Environment();
    UpdateServers servers(environment, settings, {}, [] { return 0; });
    try {
      AtualizaReport(environment, settings, texts, trusted, servers);
    } catch (const Exception& left) {
      failure = left.Message();
    }
  }
  // The files asked for, beside the manifest and its signature.
  Texts Retrieved() {
    Texts retrieved;
    for (const std::string& command : server.Commands()) {
      if (command.rfind("RETR ", 0) == 0 && command.find(kManifestPath) == std::string::npos) {
        retrieved.push_back(command.substr(5));
      }
    }
    return retrieved;
  }
  std::int64_t accepted_serial = 0;
};

// The box for a file the release does not vouch for: its local path in the
// system's spelling.
std::string RefusedBox(const UpdateFixture& f, const std::string& name,
                       const std::string& subfolder = "report") {
  return "O arquivo \"" + f.folder.WithSeparator() + subfolder + PathSeparator() + name +
         "\" recebido do servidor não tem assinatura válida e não foi instalado.";
}

std::string ReleaseRefusedBox(const UpdateFixture& f, const std::string& subfolder = "report") {
  return "Os arquivos de \"" + f.folder.WithSeparator() + subfolder + PathSeparator() +
         "\" recebidos do servidor não têm assinatura válida e não foram instalados.";
}

// Names come in listing order; a name that could leave the folder is passed
// over without a word.
TEST(ReportRefresh, ListingOrderAndHostileNames) {
  RefreshFixture f;
  f.server.SetListing("b.fr3\r\n../x\r\n..\\x\r\nC:x\r\n.\r\n..\r\nsub/y\r\na.fr3\r\n");
  f.PublishRefreshFile("a.fr3", "A");
  f.PublishRefreshFile("b.fr3", "B");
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

// A listed entry the release does not hold (a folder's name) gives its own
// box without a download; the next still comes.
TEST(ReportRefresh, RefusedEntryGivesOneBoxAndLoopGoesOn) {
  RefreshFixture f;
  f.server.SetListing("sub\r\na.fr3\r\n");
  f.PublishRefreshFile("a.fr3", "A");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes, Texts{RefusedBox(f, "sub")});
  EXPECT_EQ(f.Retrieved(), Texts{"a.fr3"});
  EXPECT_EQ(f.folder.Read("report/a.fr3"), "A");
  EXPECT_FALSE(f.folder.Has("report/sub"));
}

// Without a local "schemas" folder every file fails to be created, each in
// its own box naming the file the user knows.
TEST(ReportRefresh, MissingLocalFolderGivesCannotCreatePerFile) {
  RefreshFixture f;
  f.texts.RemoteSubfolder = "schemas/";
  f.server.SetListing("a.xsd\r\nb.xsd\r\n");
  f.PublishRefreshFile("a.xsd", "A");
  f.PublishRefreshFile("b.xsd", "B");
  f.Refresh();
  ASSERT_EQ(f.shell.boxes.size(), 2u);
  for (const std::string& name : {std::string("a.xsd"), std::string("b.xsd")}) {
    const std::string& box = f.shell.boxes[name == "a.xsd" ? 0 : 1];
    EXPECT_EQ(box.rfind("Cannot create file \"", 0), 0u) << box;
    EXPECT_NE(box.find("schemas" + std::string(PathSeparator()) + name + "\". "), std::string::npos)
        << box;
  }
  // Nothing reaches the server for a file that cannot be created.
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
  f.PublishRefreshFile("locked.fr3", "new locked");
  f.PublishRefreshFile("broken.fr3", "new broken");
  // The fourth: the manifest's signature, the manifest, locked.fr3,
  // broken.fr3.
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
  f.PublishRefreshFile("a.fr3", "new");
  f.Refresh();
  EXPECT_EQ(f.folder.Read("report/a.fr3"), "new");
  EXPECT_EQ(f.Retrieved(), (Texts{"a.fr3"})) << "a name listed twice is fetched once";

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

enum class Verdict { kInstalled, kRefused, kTooLarge, kReleaseRefused };

struct EntryRow {
  const char* name;
  std::function<void(RefreshFixture&)> arrange;  // the server's a.fr3 holds "new"
  Verdict verdict;
};

// A file replaces the local copy only when the signed release lists it
// under its folder with exactly its bytes; otherwise the copy stays, the
// download is gone, and one box says why.
TEST(ReportRefresh, TheReleaseDecidesWhetherAFileIsInstalled) {
  const EntryRow rows[] = {
      {"listed with its bytes", [](RefreshFixture&) {}, Verdict::kInstalled},
      {"not listed", [](RefreshFixture& f) { f.Unlist("report/a.fr3"); }, Verdict::kRefused},
      {"listed only in the other folder",
       [](RefreshFixture& f) {
         f.texts.RemoteSubfolder = "report/";
         f.Unlist("report/a.fr3");
       },
       Verdict::kRefused},
      {"listed with other bytes of its size",
       [](RefreshFixture& f) { f.List("report/a.fr3", "old"); }, Verdict::kRefused},
      {"listed shorter: the download stops at the entry",
       [](RefreshFixture& f) { f.List("report/a.fr3", "ne"); }, Verdict::kTooLarge},
      {"served shorter than listed", [](RefreshFixture& f) { f.server.AddFile("a.fr3", "ne"); },
       Verdict::kRefused},
      {"served without end",
       [](RefreshFixture& f) {
         FtpDataScript endless;
         endless.endless = true;
         endless.file = "a.fr3";
         f.server.SetData("RETR", endless);
       },
       Verdict::kTooLarge},
      {"no manifest", [](RefreshFixture& f) { f.serve_manifest = false; },
       Verdict::kReleaseRefused},
      {"manifest signed for another key",
       [](RefreshFixture& f) {
         f.settings.SigningKey = {9, 9, 9};
       },
       Verdict::kReleaseRefused},
      {"manifest changed after it was signed",
       [](RefreshFixture& f) {
         f.manifest_signature = FakeSignatures::SignatureOf(FormatReleaseManifest(f.release));
         f.List("report/b.fr3", "b");
       },
       Verdict::kReleaseRefused},
      {"malformed manifest",
       [](RefreshFixture& f) { f.manifest_text = "versao-release 1\nserial 7\nfile x\n"; },
       Verdict::kReleaseRefused},
      {"older manifest", [](RefreshFixture& f) { f.accepted_serial = kSerial + 1; },
       Verdict::kReleaseRefused},
      {"the same serial again", [](RefreshFixture& f) { f.accepted_serial = kSerial; },
       Verdict::kInstalled},
  };
  for (const EntryRow& row : rows) {
    for (bool with_copy : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (with_copy ? ", local copy" : ", no local copy"));
      RefreshFixture f;
      if (with_copy) f.folder.Write("report/a.fr3", "old");
      f.server.SetListing("a.fr3\r\n");
      f.PublishRefreshFile("a.fr3", "new");
      row.arrange(f);
      f.Refresh();
      EXPECT_EQ(f.failure, "");
      std::map<std::string, std::string> expected{{"report/.keep", ""}};
      if (with_copy) expected["report/a.fr3"] = "old";
      switch (row.verdict) {
        case Verdict::kInstalled:
          expected["report/a.fr3"] = "new";
          EXPECT_EQ(f.shell.boxes, Texts{});
          break;
        case Verdict::kRefused:
          EXPECT_EQ(f.shell.boxes, Texts{RefusedBox(f, "a.fr3")});
          break;
        case Verdict::kTooLarge:
          ASSERT_EQ(f.shell.boxes.size(), 1u);
          EXPECT_EQ(f.shell.boxes[0].rfind("The file \"a.fr3\" is larger than the ", 0), 0u)
              << f.shell.boxes[0];
          break;
        case Verdict::kReleaseRefused:
          EXPECT_EQ(f.shell.boxes, Texts{ReleaseRefusedBox(f)});
          EXPECT_EQ(f.Retrieved(), Texts{});
          break;
      }
      EXPECT_EQ(f.folder.Files(), expected);
    }
  }
}

// Among several files only those the release vouches for change; a failed
// download shows its own text.
TEST(ReportRefresh, OnlyListedFilesChangeTheInstallation) {
  RefreshFixture f;
  f.folder.Write("report/good.fr3", "old good");
  f.folder.Write("report/forged.fr3", "old forged");
  f.folder.Write("report/lost.fr3", "old lost");
  f.folder.Write("report/kept.fr3", "not listed");
  f.server.SetListing("good.fr3\r\nforged.fr3\r\nlost.fr3\r\nnew.fr3\r\nunlisted.fr3\r\n");
  f.PublishRefreshFile("good.fr3", "new good");
  f.server.AddFile("forged.fr3", "new forged");
  f.List("report/forged.fr3", "new FORGED");
  f.List("report/lost.fr3", "new lost");
  f.PublishRefreshFile("new.fr3", "brand new");
  f.server.AddFile("unlisted.fr3", "unlisted");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes, (Texts{RefusedBox(f, "forged.fr3"), "No such file.\r\n",
                                  RefusedBox(f, "unlisted.fr3")}));
  EXPECT_EQ(f.folder.Files(),
            (std::map<std::string, std::string>{{"report/.keep", ""},
                                                {"report/good.fr3", "new good"},
                                                {"report/forged.fr3", "old forged"},
                                                {"report/lost.fr3", "old lost"},
                                                {"report/kept.fr3", "not listed"},
                                                {"report/new.fr3", "brand new"}}));
}

// A listing of hundreds of names the release does not hold cannot flood the
// user: three boxes, then one that counts the rest. A failed download is a
// box like any other, and then the counting box says the files were not
// installed, not why.
TEST(ReportRefresh, RefusalsShowAtMostFourBoxes) {
  RefreshFixture f;
  std::string listing = "lost.fr3\r\n";
  for (int i = 0; i < 300; ++i) listing += "n" + std::to_string(i) + ".fr3\r\n";
  f.server.SetListing(listing);
  f.List("report/lost.fr3", "listed, not served");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes,
            (Texts{"No such file.\r\n", RefusedBox(f, "n0.fr3"), RefusedBox(f, "n1.fr3"),
                   "Mais 298 arquivos de \"" + f.folder.WithSeparator() + "report" +
                       PathSeparator() + "\" não foram instalados."}));
  EXPECT_EQ(f.Retrieved(), Texts{"lost.fr3"});

  RefreshFixture four;
  four.server.SetListing("a\r\nb\r\nc\r\nd\r\n");
  four.Refresh();
  ASSERT_EQ(four.shell.boxes.size(), 4u);
  EXPECT_EQ(four.shell.boxes[3], "Mais 1 arquivo de \"" + four.folder.WithSeparator() + "report" +
                                     PathSeparator() +
                                     "\" recebido do servidor não tem assinatura válida e não foi "
                                     "instalado.");
}

struct FloodRow {
  const char* name;
  std::function<void(RefreshFixture&)> arrange;
  // The boxes, with "{}" for the folder's local path.
  Texts boxes;
  Texts retrieved;
};

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// However the listing repeats names and whatever each file's download
// answers, a folder costs one download per name and at most four boxes.
TEST(ReportRefresh, ARepeatedOrFailingListingCannotFloodTheUser) {
  const FloodRow rows[] = {
      {"a listed name repeated 2,000 times is fetched once",
       [](RefreshFixture& f) {
         f.PublishRefreshFile("a.fr3", "report a");
         f.server.SetListing(Repeat("a.fr3\r\n", 2000));
       },
       {},
       {"a.fr3"}},
      {"a repeated name that answers 550 gives one box",
       [](RefreshFixture& f) {
         f.List("report/a.fr3", "listed, not served");
         f.server.SetListing(Repeat("a.fr3\r\n", 2000));
       },
       {"No such file.\r\n"},
       {"a.fr3"}},
      {"a repeated name that answers 451 gives one box",
       [](RefreshFixture& f) {
         f.PublishRefreshFile("a.fr3", "report a");
         f.server.AddRule(
             {"RETR", "451 Local error in processing.", FtpRule::kReply, 0, false, "a.fr3"});
         f.server.SetListing(Repeat("a.fr3\r\n", 2000));
       },
       {"Local error in processing.\r\n"},
       {"a.fr3"}},
      {"a repeated name the release does not hold gives one box",
       [](RefreshFixture& f) { f.server.SetListing(Repeat("x.fr3\r\n", 2000)); },
       {"O arquivo \"{}x.fr3\" recebido do servidor não tem assinatura válida e não foi "
        "instalado."},
       {}},
      {"five failed downloads: three boxes, then the rest counted",
       [](RefreshFixture& f) {
         std::string listing;
         for (const char* name : {"a", "b", "c", "d", "e"}) {
           f.List(std::string("report/") + name, "listed, not served");
           listing += std::string(name) + "\r\n";
         }
         f.server.SetListing(Repeat(listing, 400));
       },
       {"No such file.\r\n", "No such file.\r\n", "No such file.\r\n",
        "Mais 2 arquivos de \"{}\" não foram instalados."},
       {"a", "b", "c", "d", "e"}},
      {"refusals first, then one failed download counted",
       [](RefreshFixture& f) {
         f.List("report/d", "listed, not served");
         f.server.SetListing("a\r\nb\r\nc\r\nd\r\n");
       },
       {"O arquivo \"{}a\" recebido do servidor não tem assinatura válida e não foi instalado.",
        "O arquivo \"{}b\" recebido do servidor não tem assinatura válida e não foi instalado.",
        "O arquivo \"{}c\" recebido do servidor não tem assinatura válida e não foi instalado.",
        "Mais 1 arquivo de \"{}\" não foi instalado."},
       {"d"}},
  };
  for (const FloodRow& row : rows) {
    SCOPED_TRACE(row.name);
    RefreshFixture f;
    row.arrange(f);
    f.Refresh();
    const std::string folder = f.folder.WithSeparator() + "report" + PathSeparator();
    Texts expected;
    for (std::string box : row.boxes) {
      const std::size_t at = box.find("{}");
      if (at != std::string::npos) box.replace(at, 2, folder);
      expected.push_back(box);
    }
    EXPECT_EQ(f.shell.boxes, expected);
    EXPECT_EQ(f.Retrieved(), row.retrieved);
  }
}

// A partial copy that a run cut off left behind goes when its folder is
// refreshed, whatever the listing holds.
TEST(ReportRefresh, RemovesLeftoverPartialCopies) {
  RefreshFixture f;
  f.folder.Write("report/old.fr3.versao-part", "cut off");
  f.folder.Write("report/old.fr3", "kept");
  f.server.AddRule({"NLST", "450 No files found.", FtpRule::kReply, 0});
  f.Refresh();
  EXPECT_EQ(f.folder.Files(),
            (std::map<std::string, std::string>{{"report/.keep", ""}, {"report/old.fr3", "kept"}}));
}

// Listed signatures are never installed, whatever the case of their ending,
// even when the release lists them.
TEST(ReportRefresh, SignatureNamesAreNeverInstalled) {
  RefreshFixture f;
  f.PublishRefreshFile("a.fr3", "A");
  f.PublishRefreshFile("B.SIG", "upper");
  f.server.AddFile("c.Sig", "mixed");
  f.server.AddFile(".sig", "only the ending");
  f.server.SetListing("a.fr3.sig\r\nB.SIG\r\nc.Sig\r\n.sig\r\na.fr3\r\n");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes, Texts{});
  EXPECT_EQ(f.Retrieved(), (Texts{"a.fr3"}));
  EXPECT_EQ(f.folder.Files(),
            (std::map<std::string, std::string>{{"report/.keep", ""}, {"report/a.fr3", "A"}}));

  for (const char* name : {"a.sig", "A.SIG", "x.fr3.Sig", ".sig"}) {
    EXPECT_TRUE(IsSignatureName(name)) << name;
  }
  for (const char* name : {"a.fr3", "sig", "a.sigs", "a.si", "asig", "a.sig.fr3"}) {
    EXPECT_FALSE(IsSignatureName(name)) << name;
  }
}

// The version marker is a refreshed file like the others: one the release
// does not list with its bytes is not installed, so the next run refreshes
// again; a listed one ends the refreshes. The maker's new build, served
// under the marker's name, never becomes the marker.
TEST(ReportRefresh, MarkerOnlyWhenTheReleaseListsIt) {
  struct Row {
    const char* name;
    const char* served;
    bool installed;
  };
  for (const Row& row :
       {Row{"listed marker", "2.0", true}, Row{"another file's bytes", "1.0", false},
        Row{"the new build served as the marker", "new build", false}}) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", "old application");
    f.folder.Write("Report/old.fr3", "x");
    f.folder.Write("schemas/.keep", "");
    f.Publish("server copy", "new build");
    f.server.SetListing("versao.txt\r\n");
    f.PublishRefreshFile("versao.txt", "2.0");
    f.server.AddFile("versao.txt", row.served);
    for (int run = 0; run < 2; ++run) {
      f.Run();
      // The run leaves its connection open until the program ends.
      f.ftp.Disconnect();
      EXPECT_EQ(f.failure, "");
      EXPECT_EQ(f.folder.Has("Report/versao.txt"), row.installed);
    }
    int refreshes = 0;
    for (const std::string& command : f.server.Commands()) {
      if (command == "CWD exemplo.com/web/report/") ++refreshes;
    }
    EXPECT_EQ(refreshes, row.installed ? 1 : 2);
    // The same listing names the marker in the schemas folder too; bytes
    // longer than the entry stop at its size.
    for (const std::string& box : f.shell.boxes) {
      EXPECT_TRUE(box.find("versao.txt") != std::string::npos) << box;
    }
    EXPECT_EQ(f.shell.boxes.size(), row.installed ? 0u : 4u);
  }
}

}  // namespace
}  // namespace versao::testing

namespace versao::testing {
namespace {

// Three refusals are within the cap: a box each, and no box counting more.
TEST(ReportRefresh, ThreeRefusalsShowThreeBoxesAndNoMore) {
  RefreshFixture f;
  f.server.SetListing("a.fr3\r\nb.fr3\r\nc.fr3\r\n");
  f.Refresh();
  EXPECT_EQ(f.shell.boxes,
            (Texts{RefusedBox(f, "a.fr3"), RefusedBox(f, "b.fr3"), RefusedBox(f, "c.fr3")}));
}

// The release vouches for a refreshed file under the folder it is refreshed
// in: the same bytes listed under the other folder do not.
TEST(ReportRefresh, EntryIsLookedUpUnderItsOwnFolder) {
  for (const std::string subfolder : {"report", "schemas"}) {
    for (const bool own : {true, false}) {
      SCOPED_TRACE(subfolder + (own ? ", listed there" : ", listed in the other folder only"));
      RefreshFixture f;
      f.folder.Write("schemas/.keep", "");
      f.texts.RemoteSubfolder = subfolder + "/";
      f.server.SetListing("a.fr3\r\n");
      f.server.AddFile("a.fr3", "new");
      const std::string other = subfolder == "report" ? "schemas" : "report";
      f.List((own ? subfolder : other) + "/a.fr3", "new");
      f.Refresh();
      EXPECT_EQ(f.failure, "");
      EXPECT_EQ(f.folder.Has(subfolder + "/a.fr3"), own);
      EXPECT_EQ(f.shell.boxes, own ? Texts{} : Texts{RefusedBox(f, "a.fr3", subfolder)});
    }
  }
}

}  // namespace
}  // namespace versao::testing
