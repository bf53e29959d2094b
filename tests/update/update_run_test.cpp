#include "update/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/pe_image.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Files = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

const char kOld[] = "old application";
const char kServerCopy[] = "server copy of kestrune";
const char kNewBuild[] = "new build, signed by the maker";

struct Outcome {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  Files executables;        // the folder's executables afterwards
  Texts boxes;              // the run's own boxes, in order
  Texts started;            // what the started executable held
  std::vector<int> pauses;  // every pause, in order
  bool terminated;          // termination requested
  std::string failure;      // start of the failure that left the run, if any
};

std::string Short(const char* text) {
  return std::string(text).substr(0, std::string(text).size() - 1);
}

void Standard(UpdateFixture& f) {
  f.folder.Write("kestrune.exe", kOld);
  f.Publish(kServerCopy, kNewBuild);
}

TEST(UpdateRun, Outcomes) {
  const Outcome rows[] = {
      {"updated",
       Standard,
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}},
       {},
       {kNewBuild},
       {2000, 2000},
       true,
       ""},

      // The release lists the short file, so only the size the server
      // announced can refuse it.
      {"download one byte short",
       [](UpdateFixture& f) {
         Standard(f);
         f.server.AddFile("kestrunen.exe", Short(kNewBuild));
         f.List("cliente/kestrunen.exe", Short(kNewBuild));
         f.server.AddRule(
             {"SIZE", "213 " + std::to_string(std::string(kNewBuild).size()), FtpRule::kReply, 0});
       },
       {{"kestrune.exe", kOld},
        {"2kestrune.exe", kServerCopy},
        {"kestrunen.exe", Short(kNewBuild)}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      {"right size, bytes the release does not list",
       [](UpdateFixture& f) {
         Standard(f);
         f.List("cliente/kestrunen.exe", std::string(std::string(kNewBuild).size(), 'x'));
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", kNewBuild}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      // A server that answered but holds no release to trust: nothing of
      // the installation is touched, nothing more asked.
      {"no manifest on the server",
       [](UpdateFixture& f) {
         Standard(f);
         f.folder.Write("2kestrune.exe", "older server copy");
         f.serve_manifest = false;
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", "older server copy"}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      {"a release without the new build",
       [](UpdateFixture& f) {
         Standard(f);
         f.Unlist("cliente/kestrunen.exe");
       },
       {{"kestrune.exe", kOld}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      {"an older release",
       [](UpdateFixture& f) {
         Standard(f);
         f.folder.Write("versao.state", "serial " + std::to_string(kSerial + 1) + "\n");
       },
       {{"kestrune.exe", kOld}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      {"the same release again",
       [](UpdateFixture& f) {
         Standard(f);
         f.folder.Write("versao.state", "serial " + std::to_string(kSerial) + "\n");
       },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}},
       {},
       {kNewBuild},
       {2000, 2000},
       true,
       ""},

      // The maker's own signed report file, served as the new build.
      {"another listed file served as the new build",
       [](UpdateFixture& f) {
         Standard(f);
         f.List("report/versao.txt", "2.0");
         f.server.AddFile("kestrunen.exe", "2.0");
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", "2.0"}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      {"the server copy not as listed",
       [](UpdateFixture& f) {
         Standard(f);
         f.List("cliente/kestrune.exe", std::string(std::string(kServerCopy).size(), 'x'));
       },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}},
       {},
       {kNewBuild},
       {2000, 2000},
       true,
       ""},

      {"no server copy in the release",
       [](UpdateFixture& f) {
         Standard(f);
         f.Unlist("cliente/kestrune.exe");
       },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}},
       {},
       {kNewBuild},
       {2000, 2000},
       true,
       ""},

      {"download broken after the file was created",
       [](UpdateFixture& f) {
         Standard(f);
         // After the manifest's signature, the manifest and the server copy.
         f.server.AddRule({"RETR", "550 kestrunen.exe: broken", FtpRule::kReply, 4});
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", ""}},
       {"kestrunen.exe: broken\r\n", FailureBox("-")},
       {},
       {},
       true,
       ""},

      {"no kestrune.exe at the start",
       [](UpdateFixture& f) { f.Publish(kServerCopy, kNewBuild); },
       {{"kestrune.exe", kNewBuild}, {"2kestrune.exe", kServerCopy}},
       {},
       {kNewBuild},
       {2000},
       true,
       ""},

      {"no kestrune.exe at the start, bytes not as listed",
       [](UpdateFixture& f) {
         f.Publish(kServerCopy, kNewBuild);
         f.server.AddFile("kestrunen.exe", std::string(std::string(kNewBuild).size(), 'f'));
       },
       {{"2kestrune.exe", kServerCopy},
        {"kestrunen.exe", std::string(std::string(kNewBuild).size(), 'f')}},
       {FailureBox("-")},
       {},
       {},
       true,
       ""},

      // An empty stale file matches the size of 0 that no download set; it
      // must not become the application all the same.
      {"stale kestrunen.exe that cannot be deleted",
       [](UpdateFixture& f) {
         Standard(f);
         f.folder.Write("kestrunen.exe", "");
         f.files.failing_deletes.insert("kestrunen.exe");
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", ""}},
       {FailureBox("-")},
       {},
       {2000},
       true,
       ""},

      // The application keeps its name, so the checked build cannot take it.
      {"backup move fails",
       [](UpdateFixture& f) {
         Standard(f);
         f.files.failing_moves["kestrune.exe>1kestrune.exe"] = 1;
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", kNewBuild}},
       {FailureBox("-")},
       {},
       {2000},
       true,
       ""},

      {"swap move fails",
       [](UpdateFixture& f) {
         Standard(f);
         f.files.failing_moves["kestrunen.exe>kestrune.exe"] = 1;
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", kNewBuild}},
       {FailureBox("--")},
       {},
       {2000, 2000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 2000},
       true,
       ""},

      // Thrown instead of refused: the application is put back before the
      // failure leaves the run, so the user's shortcut still starts it.
      {"swap move throws",
       [](UpdateFixture& f) {
         Standard(f);
         f.files.throwing_moves["kestrunen.exe>kestrune.exe"] = "the disk went away";
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}, {"kestrunen.exe", kNewBuild}},
       {},
       {},
       {2000, 2000},
       false,
       "the disk went away"},

      {"server unreachable",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.settings.ServerPort = 1;  // nothing listens there
       },
       {{"kestrune.exe", kOld}},
       {},
       {},
       {},
       false,
       "Cannot open file \""},

      {"login refused",
       [](UpdateFixture& f) {
         Standard(f);
         f.server.SetAccount(kUser, "another password");
       },
       {{"kestrune.exe", kOld}},
       {},
       {},
       {},
       false,
       "Cannot open file \""},

      {"SIZE answered 502",
       [](UpdateFixture& f) {
         Standard(f);
         f.server.AddRule({"SIZE", "502 Command not implemented.", FtpRule::kReply, 0});
       },
       {{"kestrune.exe", kOld}},
       {},
       {},
       {},
       false,
       "TProgressBar property out of range"},

      // The server's copy has arrived; it must not stay as the application.
      {"421 on the second SIZE",
       [](UpdateFixture& f) {
         Standard(f);
         f.server.AddRule({"SIZE", "421 Service not available, closing.", FtpRule::kReply, 2});
       },
       {{"kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}},
       {},
       {},
       {},
       false,
       "Service not available, closing."},

      {"interrupted earlier run left only 1kestrune.exe",
       [](UpdateFixture& f) {
         f.folder.Write("1kestrune.exe", kOld);
         f.folder.Write("kestrunen.exe", "half a build");
         f.Publish(kServerCopy, kNewBuild);
       },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}},
       {},
       {kNewBuild},
       {2000, 2000, 2000, 2000},
       true,
       ""},

      {"every file where a step expects it",
       [](UpdateFixture& f) {
         Standard(f);
         f.folder.Write("1kestrune.exe", "older backup");
         f.folder.Write("2kestrune.exe", "older server copy");
         f.folder.Write("kestrunen.exe", "older new build");
       },
       {{"kestrune.exe", kNewBuild}, {"1kestrune.exe", kOld}, {"2kestrune.exe", kServerCopy}},
       {},
       {kNewBuild},
       {2000, 2000, 2000, 2000, 2000},
       true,
       ""},
  };
  for (const Outcome& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    row.arrange(f);
    f.Run();
    EXPECT_EQ(f.Executables(), row.executables);
    EXPECT_EQ(f.shell.boxes, row.boxes);
    EXPECT_EQ(f.starter.started, row.started);
    EXPECT_EQ(f.pauser.pauses, row.pauses);
    EXPECT_EQ(f.shell.terminations, row.terminated ? 1 : 0);
    EXPECT_EQ(f.failure.substr(0, row.failure.size()), row.failure);
    EXPECT_EQ(f.failure.empty(), row.failure.empty()) << f.failure;
  }
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct ServerCopyRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  bool fetched;                     // "RETR kestrune.exe" was sent
  std::optional<std::string> copy;  // what "2kestrune.exe" holds, if it is there
  bool updated;
};

// The server copy is the release's "kestrune.exe", kept only as it is
// listed, and costs no download when those bytes are already here.
TEST(UpdateRun, ServerCopy) {
  const std::string endless_copy = "listed server copy";
  const ServerCopyRow rows[] = {
      {"installed build equals the server copy",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kServerCopy);
         f.Publish(kServerCopy, kNewBuild);
       },
       false, kServerCopy, true},
      {"the release's kestrune.exe is its kestrunen.exe",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kNewBuild, kNewBuild);
       },
       false, kNewBuild, true},
      {"the same, but the new build fails its check",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kNewBuild, kNewBuild);
         f.server.AddFile("kestrunen.exe", std::string(std::string(kNewBuild).size(), 'x'));
       },
       true, kNewBuild, false},
      {"a server copy without end, SIZE far too high",
       [](UpdateFixture& f) {
         f.folder.Write("kestrune.exe", kOld);
         f.Publish(kServerCopy, kNewBuild);
         FtpDataScript endless;
         endless.endless = true;
         endless.file = "kestrune.exe";
         f.server.SetData("RETR", endless);
         // Its low 32 bits are a size the bar takes.
         f.server.AddRule({"SIZE", "213 1099511652860", FtpRule::kReply, 1});
       },
       true, std::nullopt, true},
  };
  for (const ServerCopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    row.arrange(f);
    f.Run();
    EXPECT_EQ(f.failure, "");
    const std::vector<std::string> retrieved = f.Retrieved();
    EXPECT_EQ(Has(retrieved, "kestrune.exe"), row.fetched);
    EXPECT_EQ(f.folder.Has("2kestrune.exe"), row.copy.has_value());
    if (row.copy) {
      EXPECT_EQ(f.folder.Read("2kestrune.exe"), *row.copy);
    }
    EXPECT_EQ(f.starter.started, row.updated ? Texts{kNewBuild} : Texts{});
    // Nothing larger than its entry ever stays on disk.
    for (const auto& [name, contents] : f.folder.Files()) {
      EXPECT_LE(contents.size(), std::string(kNewBuild).size() + 32) << name;
    }
  }
}

// The serial of a release that is in place is remembered, so that an older
// one is refused from then on; a refused release changes nothing of it.
TEST(UpdateRun, RemembersTheSerialOfAnInstalledRelease) {
  UpdateFixture updated;
  Standard(updated);
  updated.Run();
  EXPECT_EQ(updated.folder.Read("versao.state"), "serial 7\n");

  UpdateFixture refused;
  Standard(refused);
  refused.folder.Write("versao.state", "serial 9\n");
  refused.Run();
  EXPECT_EQ(refused.folder.Read("versao.state"), "serial 9\n");
  EXPECT_EQ(refused.starter.started, Texts{});

  UpdateFixture unreadable;
  Standard(unreadable);
  unreadable.folder.Write("versao.state", "garbage");
  unreadable.Run();
  EXPECT_EQ(unreadable.folder.Read("versao.state"), "serial 7\n");
}

// A state the run cannot take in (past 64 KiB: 128 MiB of a sparse file) is
// not read at all and counts as unreadable: the run goes on as for serial 0,
// with no box about memory.
TEST(UpdateRun, AStateTooLargeToReadCountsAsUnreadable) {
  UpdateFixture f;
  Standard(f);
  const std::string state = f.folder / "versao.state";
  f.folder.Write("versao.state", "serial 9\n");
  std::error_code error;
  std::filesystem::resize_file(state, 128ull << 20, error);
  if (error) std::filesystem::resize_file(state, 64 * 1024 + 1);
  f.Run();
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(f.shell.boxes, Texts{});
  EXPECT_EQ(f.starter.started, Texts{kNewBuild}) << "serial 9 unread: the release of 7 passes";
}

// Each name takes bytes that are already on the disk: the new build is
// flushed before the backup move, every move is followed by a flush of the
// folder, and the serial is written beside, flushed, renamed, and the folder
// flushed.
TEST(UpdateRun, DurableBeforeVisible) {
  UpdateFixture f;
  Standard(f);
  f.Run();
  std::vector<std::string> steps;
  bool server_copy = false;
  for (const std::string& step : f.files.durable_steps) {
    // The server copy, and the flush of the folder after its rename, are no
    // name the application is started by.
    const bool folder_after_server_copy = server_copy && step == "flush folder";
    server_copy = step.find("2kestrune") != std::string::npos;
    if (!server_copy && !folder_after_server_copy) steps.push_back(step);
  }
  EXPECT_EQ(steps, (Texts{"flush kestrunen.exe", "move kestrune.exe>1kestrune.exe", "flush folder",
                          "move kestrunen.exe>kestrune.exe", "flush folder",
                          "write versao.state.versao-new", "flush versao.state.versao-new",
                          "move versao.state.versao-new>versao.state", "flush folder"}));
}

// Once the checked build has its name, a failure after it (here the start)
// leaves it there: taking the folder back would lose the update it made.
TEST(UpdateRun, AFailureAfterTheSwapKeepsTheNewBuild) {
  UpdateFixture f;
  Standard(f);
  f.starter.on_start = [] { throw Exception("the start failed"); };
  f.Run();
  EXPECT_EQ(f.failure, "the start failed");
  EXPECT_EQ(f.folder.Read("kestrune.exe"), kNewBuild);
  EXPECT_EQ(f.folder.Read("1kestrune.exe"), kOld);
}

// The backup outlives every run that does not install a checked build: a
// damaged application still has its predecessor beside it.
TEST(UpdateRun, TheBackupOutlivesARefusedRelease) {
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "a release that fails its check" : "the server unreachable");
    UpdateFixture f;
    Standard(f);
    f.folder.Write("1kestrune.exe", "the application before");
    f.List("cliente/kestrunen.exe", "other bytes");
    if (!reachable) f.settings.ServerPort = 1;
    f.Run();
    EXPECT_EQ(f.folder.Read("1kestrune.exe"), "the application before");
    EXPECT_EQ(f.folder.Read("kestrune.exe"), kOld);
  }
  // A build that passed every check takes the backup's place.
  UpdateFixture f;
  Standard(f);
  f.folder.Write("1kestrune.exe", "the application before");
  f.Run();
  EXPECT_EQ(f.folder.Read("1kestrune.exe"), kOld);
}

struct DowngradeRow {
  const char* name;
  std::optional<FileVersion> installed;
  std::optional<FileVersion> arriving;
  bool updated;
};

// A genuine but older release is refused like a bad signature, the
// application kept; the same or a newer version, or a file without a version
// on either side, passes.
TEST(UpdateRun, NeverAnOlderRelease) {
  const FileVersion v2{{2, 0, 0, 0}};
  const DowngradeRow rows[] = {
      {"2.0.0.0 over 2.0.0.0", v2, v2, true},
      {"1.9.9.9 over 2.0.0.0", v2, FileVersion{{1, 9, 9, 9}}, false},
      {"2.0.0.1 over 2.0.0.0", v2, FileVersion{{2, 0, 0, 1}}, true},
      {"3.0.0.0 over 2.9.9.9", FileVersion{{2, 9, 9, 9}}, FileVersion{{3, 0, 0, 0}}, true},
      {"0.9.0.0 over 1.0.0.0, by its last part only", FileVersion{{1, 0, 0, 0}},
       FileVersion{{0, 9, 65535, 65535}}, false},
      {"no version on either side", std::nullopt, std::nullopt, true},
      {"no version installed", std::nullopt, FileVersion{{1, 0, 0, 0}}, true},
      {"no version arriving", v2, std::nullopt, true},
  };
  for (const DowngradeRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    const std::string installed = PeImage(row.installed);
    const std::string arriving = PeImage(row.arriving) + "arriving";
    f.folder.Write("kestrune.exe", installed);
    f.Publish(kServerCopy, arriving);
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? arriving : installed);
    EXPECT_EQ(f.starter.started, row.updated ? Texts{arriving} : Texts{});
    EXPECT_EQ(f.shell.boxes, row.updated ? Texts{} : Texts{FailureBox("-")});
    EXPECT_EQ(f.folder.Has("1kestrune.exe"), row.updated) << "moved only for a release that passed";
  }
}

// A version that another program keeps from being read, on either side, may
// be the older one: the check fails as for an older release, the application
// kept. Where the installed build carries no version there is nothing to
// compare, as in the table above.
TEST(UpdateRun, AVersionKeptFromReadingFailsTheCheck) {
  const FileVersion v2{{2, 0, 0, 0}};
  const struct {
    const char* name;
    std::optional<FileVersion> installed;
    const char* held;
    bool updated;
  } rows[] = {
      {"nothing held", v2, "", true},
      {"the new build held", v2, "kestrunen.exe", false},
      {"the installed build held", v2, "kestrune.exe", false},
      {"the new build held, no version installed", std::nullopt, "kestrunen.exe", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    const std::string installed = PeImage(row.installed);
    const std::string arriving = PeImage(v2) + "arriving";
    f.folder.Write("kestrune.exe", installed);
    f.Publish(kServerCopy, arriving);
    if (*row.held) f.files.held_versions.insert(row.held);
    f.Run();
    EXPECT_EQ(f.folder.Read("kestrune.exe"), row.updated ? arriving : installed);
    EXPECT_EQ(f.shell.boxes, row.updated ? Texts{} : Texts{FailureBox("-")});
  }
}

// The conversation of a normal update: the manifest and its signature from
// the login folder, the two size requests for the new build, the bar set
// from the second.
TEST(UpdateRun, ConversationOfANormalUpdate) {
  UpdateFixture f;
  Standard(f);
  f.Run();
  f.ftp.Disconnect();
  std::vector<std::string> wanted;
  for (const std::string& command : f.server.Commands()) {
    for (const char* verb : {"CWD", "SIZE", "RETR"}) {
      if (command.rfind(verb, 0) == 0) wanted.push_back(command);
    }
  }
  EXPECT_EQ(wanted, (Texts{"RETR exemplo.com/web/cliente/release.manifest.sig",
                           "RETR exemplo.com/web/cliente/release.manifest",
                           "CWD exemplo.com/web/cliente/", "SIZE kestrune.exe", "RETR kestrune.exe",
                           "SIZE kestrunen.exe", "SIZE kestrunen.exe", "RETR kestrunen.exe"}));
  EXPECT_TRUE(f.shell.bar.Visible());
  EXPECT_EQ(f.shell.bar.Max(), static_cast<std::int32_t>(std::string(kNewBuild).size()));
  EXPECT_EQ(f.texts.FtpPassword, kPassword);
  EXPECT_EQ(f.texts.RemoteSubfolder, "");
  EXPECT_EQ(f.shell.captions,
            (Texts{"Atualizando versão...", "Atualizando versão...", "Atualizando versão..."}));
}

// A "Report" folder without its marker: both refreshes, before the run's own
// connection.
TEST(UpdateRun, RefreshesReportsAndSchemasWhenMarkerMissing) {
  UpdateFixture f;
  Standard(f);
  f.folder.Write("Report/old.fr3", "x");
  f.folder.Write("schemas/.keep", "");
  f.server.SetListing("vendas.fr3\r\n");
  f.PublishRefreshFile("vendas.fr3", "relatorio");
  f.Run();
  f.ftp.Disconnect();
  std::vector<std::string> cwds;
  for (const std::string& command : f.server.Commands()) {
    if (command.rfind("CWD", 0) == 0 || command == "NLST") cwds.push_back(command);
  }
  EXPECT_EQ(cwds, (Texts{"CWD exemplo.com/web/report/", "NLST", "CWD exemplo.com/web/schemas/",
                         "NLST", "CWD exemplo.com/web/cliente/"}));
  EXPECT_EQ(f.folder.Read("Report/vendas.fr3"), "relatorio");
  EXPECT_EQ(f.folder.Read("schemas/vendas.fr3"), "relatorio");
  EXPECT_EQ(f.texts.RemoteSubfolder, "schemas/");
  EXPECT_EQ(f.starter.started, Texts{kNewBuild});
}

TEST(UpdateRun, NoRefreshWhenMarkerPresentOrNoReportFolder) {
  for (bool with_marker : {true, false}) {
    UpdateFixture f;
    Standard(f);
    if (with_marker) f.folder.Write("Report/versao.txt", "1.0");
    f.Run();
    f.ftp.Disconnect();
    for (const std::string& command : f.server.Commands()) EXPECT_NE(command, "NLST");
    EXPECT_EQ(f.server.Connections(), 1);
  }
}

}  // namespace
}  // namespace versao::testing

namespace versao::testing {
namespace {

// A run that starts at 23:59 on 31 July logs in with July's password on every
// connection, the refresh's included, also after midnight.
class MidnightCalendar : public Calendar {
 public:
  int calls = 0;
  int LocalMonth() override { return calls++ == 0 ? 7 : 8; }
};

TEST(UpdateRun, MonthsPasswordIsChosenOnceForTheWholeRun) {
  UpdateFixture f;
  Standard(f);
  f.folder.Write("Report/old.fr3", "x");
  f.folder.Write("schemas/.keep", "");
  f.settings.ServerPasswords = {"Jan", "Feb", "Mar", "May", "July's", "Aug", "Sep", "Nov"};
  f.server.SetAccount(kUser, "July's");
  f.ServeManifest();
  MidnightCalendar calendar;
  UpdateEnvironment environment{f.shell,   f.ftp,     f.files,      f.pauser,
                                calendar,  f.starter, f.signatures, f.folder.WithSeparator(),
                                f.timeouts};
  UpdateRun run(environment, f.settings, f.texts);
  run.Execute();
  f.ftp.Disconnect();
  EXPECT_EQ(f.server.Connections(), 3);
  EXPECT_EQ(f.starter.started, Texts{kNewBuild});
  for (const std::string& command : f.server.Commands()) {
    if (command.rfind("PASS ", 0) == 0) {
      EXPECT_EQ(command, "PASS July's");
    }
  }
}

}  // namespace
}  // namespace versao::testing
