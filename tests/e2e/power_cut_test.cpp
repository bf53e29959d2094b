// A power cut at any moment of an honest update, on a real ext4 disk. The
// updater runs on a small image on a loop device, and the image is frozen at
// points of the run, named and timed, from the download across the swap to
// some seconds after the end: a frozen copy is what the disk holds at that
// instant, and what the mounted file system kept only in memory is lost, as a
// power cut loses it. Each copy, mounted again (ext4 replays its journal, as
// the next boot does), must hold the application found or the new build,
// whole, under its name (or, between the backup move and the swap, the
// application found as the backup alone), and the runs that follow, with the
// server unreachable and then reachable, must end with a working application.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <thread>

#include "support/ftp_script_server.h"
#include "support/system/disk_image.h"
#include "support/system/installation.h"

namespace versao::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kUser[] = "kestrunefx";
const char kPassword[] = "Abcde12!";
const char kFolder[] = "kestrune";

// A copy of the image, frozen while the update ran or after.
struct Frozen {
  std::string name;
  double seconds = 0;  // of the updater's own running time
  std::string seen;    // the folder as the running system showed it then
  std::string image;
};

// What a frozen copy holds, and how the runs after it ended.
struct Verdict {
  std::string on_disk;
  bool held = false;
  std::string unreachable;  // the folder after a run with the server unreachable
  std::string reachable;    // the application after a run with it reachable
  bool ended_well = false;
};

std::string StateOf(const Installation& installation) {
  if (!installation.Has("versao.state")) return "absent";
  const std::string contents = installation.Read("versao.state");
  if (contents == "serial 1\n") return "serial 1";
  return "other (" + std::to_string(contents.size()) + " bytes)";
}

// The files a verdict looks at, as "name=holds" words; the application's
// name always, the others when present.
std::string Words(const Installation& installation) {
  std::string words = "kestrune.exe=" + installation.Holds("kestrune.exe");
  for (const char* name : {"1kestrune.exe", "2kestrune.exe", "kestrunen.exe"}) {
    const std::string holds = installation.Holds(name);
    if (holds != "absent") words += std::string(" ") + name + "=" + holds;
  }
  const std::string state = StateOf(installation);
  if (state != "absent") words += " versao.state=" + state;
  return words;
}

// The promise on a disk as a power cut left it. A versao.state that is
// there but not whole would let an older release in: it counts as well.
bool PromiseHeld(const Installation& installation) {
  const std::string application = installation.Holds("kestrune.exe");
  const bool working = application == "old" || application == "new" ||
                       (application == "absent" && installation.Holds("1kestrune.exe") == "old");
  const std::string state = StateOf(installation);
  return working && (state == "absent" || state == "serial 1");
}

void Serve(FtpScriptServer& server, const Release& release) {
  server.SetAccount(kUser, kPassword);
  release.ServeFrom(server, true);
}

int RunToEnd(const Installation& installation) {
  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  return pid > 0 ? WaitForUpdater(pid, 60) : -1;
}

// The points named by what the running system shows, in the order the run
// reaches them; each is caught in a window of a second or two.
struct NamedPoint {
  const char* name;
  std::function<bool(const Installation&)> reached;
};

std::vector<NamedPoint> NamedPoints(const Release& release) {
  const std::size_t whole = release.new_build.size();
  return {
      {"download under way",
       [whole](const Installation& i) {
         const std::size_t size = i.Read("kestrunen.exe").size();
         return size > 0 && size < whole;
       }},
      {"backup moved",
       [](const Installation& i) { return !i.Has("kestrune.exe") && i.Has("1kestrune.exe"); }},
      {"swapped",
       [](const Installation& i) {
         return i.Holds("kestrune.exe") == "new" && !i.Has("kestrunen.exe");
       }},
  };
}

// The honest update on the mounted image, frozen along the way: at each named
// point and at each whole second the updater is stopped (SIGSTOP), the image
// copied, and the updater let go on (SIGCONT); after its end, copies at
// moments that straddle the journal's commit (every 5 s) but come well before
// the kernel writes back file data on its own (by default dirty data older
// than 30 s, looked for every 5 s): what a cut then finds on the disk is what
// the updater itself made sure of.
std::vector<Frozen> FreezeAnHonestUpdate(const Release& release, const std::string& folder,
                                         const std::string& program, const std::string& image,
                                         const TempFolder& work) {
  FtpScriptServer server;
  Serve(server, release);
  // The new build takes about a second to arrive, so the download can be
  // caught half-way.
  FtpDataScript trickle;
  trickle.file = "kestrunen.exe";
  trickle.trickle_bytes = 4096;
  trickle.trickle_ms = 30;
  server.SetData("RETR", trickle);
  Installation installation(release, server.Port(), kUser, kPassword, folder, program);
  // The application found was installed long before: it is on the disk.
  std::string problem;
  EXPECT_TRUE(SyncFileSystemOf(folder, problem)) << problem;

  std::vector<Frozen> frozen;
  // The updater's own time: a copy of the image takes seconds on a loaded
  // machine, and the updater stands still meanwhile, so the points and the
  // limit count only the time it ran.
  const auto start = Clock::now();
  Clock::duration stood_still{};
  const auto since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - start - stood_still).count();
  };
  const auto freeze = [&](const std::string& name) {
    const auto began = Clock::now();
    Frozen point{name, since_start(), Words(installation),
                 work / ("frozen-" + std::to_string(frozen.size() + 1) + ".img")};
    if (!FreezeImage(image, point.image, problem)) {
      ADD_FAILURE() << name << ": " << problem;
    } else {
      frozen.push_back(point);
    }
    stood_still += Clock::now() - began;
  };

  TempFolder logs;
  const pid_t pid = StartUpdater(installation, logs / "stderr");
  EXPECT_GT(pid, 0);
  const std::vector<NamedPoint> named = NamedPoints(release);
  std::size_t next_named = 0;
  int next_second = 1;
  int status = 0;
  bool ended = pid <= 0;
  while (!ended && since_start() < 60) {
    // A later point seen first leaves the ones before it missed.
    std::string name;
    for (std::size_t k = named.size(); k > next_named; --k) {
      if (!named[k - 1].reached(installation)) continue;
      for (std::size_t missed = next_named; missed + 1 < k; ++missed) {
        ADD_FAILURE() << "the updater was not caught at \"" << named[missed].name << "\"";
      }
      name = named[k - 1].name;
      next_named = k;
      break;
    }
    if (name.empty() && since_start() >= next_second) {
      name = "at " + std::to_string(next_second++) + " s";
    }
    if (!name.empty() && kill(pid, SIGSTOP) == 0) {
      int stopped = 0;
      if (waitpid(pid, &stopped, WUNTRACED) == pid && !WIFSTOPPED(stopped)) {
        ended = true;
        status = stopped;
      }
      freeze(name);
      if (!ended) kill(pid, SIGCONT);
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ended) << "the honest update did not end: " << logs.Read("stderr");
  if (!ended) {
    kill(pid, SIGKILL);
    WaitForUpdater(pid, 5);
    return frozen;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs.Read("stderr");
  for (std::size_t missed = next_named; missed < named.size(); ++missed) {
    ADD_FAILURE() << "the updater was not caught at \"" << named[missed].name << "\"";
  }
  // After the end the kernel's own clock matters, not the updater's: the
  // moments are wall-clock seconds after the end.
  const auto end = Clock::now();
  freeze("ended");
  for (const int after : {1, 3, 7, 10}) {
    std::this_thread::sleep_until(end + std::chrono::seconds(after));
    freeze("ended + " + std::to_string(after) + " s");
  }
  // The update itself was an honest one.
  EXPECT_EQ(installation.Holds("kestrune.exe"), "new") << logs.Read("stderr");
  EXPECT_EQ(installation.WaitForStartMarker(5000), "kestrune 2.0 started");
  return frozen;
}

// Mounts a frozen copy, judges what it holds, then runs the updater there
// with the server unreachable and then reachable.
Verdict Judge(const Frozen& frozen, const Release& release, const std::string& mount_point) {
  Verdict verdict;
  try {
    MountedImage disk(frozen.image, mount_point);
    if (!disk.Mounted()) {
      verdict.on_disk = "does not mount: " + disk.Problem();
      return verdict;
    }
    Installation found(release, fs::path(mount_point) / kFolder, kUser, kPassword);
    verdict.on_disk = Words(found);
    verdict.held = PromiseHeld(found);
    // What the started application wrote before the cut says nothing about
    // the runs to come.
    fs::remove(found.folder / "started.txt");

    found.PointAt(RefusingPort());
    const int unreachable_exit = RunToEnd(found);
    verdict.unreachable = Words(found);
    const std::string kept = found.Holds("kestrune.exe");
    bool well =
        unreachable_exit == 0 && (kept == "old" || kept == "new") && !found.Has("started.txt");

    FtpScriptServer server;
    Serve(server, release);
    found.PointAt(server.Port());
    const int reachable_exit = RunToEnd(found);
    const std::string marker = found.WaitForStartMarker(5000);
    const std::string application = found.Holds("kestrune.exe");
    const bool started = marker == "kestrune 2.0 started";
    verdict.reachable = "kestrune.exe=" + application + (started ? ", started" : ", not started");
    well = well && reachable_exit == 0 && application == "new" && started;
    verdict.ended_well = well;
  } catch (const std::exception& failure) {
    verdict.on_disk += std::string(" (judging failed: ") + failure.what() + ")";
    verdict.held = verdict.ended_well = false;
  }
  return verdict;
}

std::string Row(std::size_t number, const Frozen& frozen, const Verdict& verdict) {
  std::ostringstream row;
  row << std::setw(2) << number << ". " << std::left << std::setw(18) << frozen.name << std::right
      << std::fixed << std::setprecision(2) << std::setw(6) << frozen.seconds << " s"
      << " | seen: " << frozen.seen << " | on disk: " << verdict.on_disk << " | "
      << (verdict.held ? "held" : "BROKEN")
      << " | next run, server unreachable: " << verdict.unreachable
      << " | then reachable: " << verdict.reachable << " | "
      << (verdict.ended_well ? "runs ended well" : "APPLICATION LOST");
  return row.str();
}

TEST(PowerCut, EveryFrozenImageOfAnHonestUpdateHoldsAWorkingApplication) {
  TempFolder work;
  std::string problem;
  std::unique_ptr<MountedImage> disk;
  // Root and a loop device make the disk; an image as small as the updater allows.
  if (CanMountImages(problem) && CopyStripped(VERSAO_BINARY, work / "versao", problem) &&
      MakeExt4Image(work / "disk.img", static_cast<int>(fs::file_size(work / "versao") >> 20) + 6,
                    problem)) {
    disk = std::make_unique<MountedImage>(work / "disk.img", work / "disk");
    if (!disk->Mounted()) problem = disk->Problem();
  }
  if (!disk || !disk->Mounted()) {
    disk.reset();
    // A machine without root, loop devices or mounts cannot cut the power;
    // the test script lists the skip and its reason in its summary.
    GTEST_SKIP() << "no disk image for the power cut: " << problem;
  }

  static const Release release;
  const std::vector<Frozen> frozen = FreezeAnHonestUpdate(
      release, (work.Path() / "disk" / kFolder).string(), work / "versao", work / "disk.img", work);
  disk.reset();
  ASSERT_FALSE(frozen.empty());

  // The copies are judged a few at a time: their runs mostly wait out the
  // updater's pauses.
  constexpr std::size_t kAtOnce = 4;
  std::vector<Verdict> verdicts(frozen.size());
  for (std::size_t first = 0; first < frozen.size(); first += kAtOnce) {
    std::vector<std::thread> judges;
    for (std::size_t i = first; i < std::min(first + kAtOnce, frozen.size()); ++i) {
      judges.emplace_back([&, i] {
        verdicts[i] = Judge(frozen[i], release, work / ("judged-" + std::to_string(i + 1)));
      });
    }
    for (std::thread& judge : judges) judge.join();
  }

  std::ofstream table("power-cut.txt", std::ios::trunc);
  for (std::size_t i = 0; i < frozen.size(); ++i) {
    const std::string row = Row(i + 1, frozen[i], verdicts[i]);
    table << row << "\n";
    std::cout << row << "\n";
    EXPECT_TRUE(verdicts[i].held) << row;
    EXPECT_TRUE(verdicts[i].ended_well) << row;
  }
}

}  // namespace
}  // namespace versao::testing
