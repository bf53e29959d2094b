// The update window's bar across a whole run, as the user sees it: hidden
// while the refresh downloads, then for each of the run's downloads its
// range, a reset to 0 and positions that only rise, up to the file's size.
// The run drives the real window, whose client reports its work to the bar
// the way the program wires it (IdFTP1Work).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/application.h"
#include "app/nfversao.h"
#include "update/update_fixture.h"

namespace versao::testing {
namespace {

using Texts = std::vector<std::string>;

const char kOld[] = "old application";
const char kServerCopy[] = "server copy of kestrune";  // 23 bytes
// Three blocks of work events: 32768, 65536, 70000.
const std::string kNewBuild = "new build " + std::string(69990, 'n');

// What a window system would draw of the bar, in order: "show",
// "range MIN MAX", "position N" (with " hidden" while the bar is not shown)
// and "box" for each message box.
class BarTimeline : public WindowBackend {
 public:
  Texts events;

  void SetApplicationTitle(const std::string&) override {}
  void CreateMainWindow(const std::string&, WindowEvents&) override {}
  void ShowMainWindow() override {}
  void SetCaption(const std::string&) override {}
  bool ProcessPending() override { return false; }
  bool HandleOneEvent() override { return false; }
  void ShowBox(const std::string&, const std::string&, BoxIcon) override {
    events.push_back("box");
  }
  void PostTermination() override {}
  void DestroyWindows() override {}
  void ShowBar() override {
    shown_ = true;
    events.push_back("show");
  }
  void SetBarRange(std::int32_t min, std::int32_t max) override {
    events.push_back("range " + std::to_string(min) + " " + std::to_string(max));
  }
  void SetBarPosition(std::int32_t position) override {
    events.push_back("position " + std::to_string(position) + (shown_ ? "" : " hidden"));
  }

 private:
  bool shown_ = false;
};

// Runs the update of `f` in a real window over `backend`.
void RunInWindow(UpdateFixture& f, BarTimeline& backend) {
  f.ServeManifest();
  TApplication application(backend);
  Tnfversao window(application, backend, nullptr);
  UpdateEnvironment environment{window,     window.IdFTP1, f.files,      f.pauser,
                                f.calendar, f.starter,     f.signatures, f.folder.WithSeparator(),
                                f.timeouts};
  UpdateRun run(environment, f.settings, f.texts);
  run.Execute();
}

// Each download the bar shows, from its range on: it starts at 0 (the last
// one's end never shows against the next one's range), rises, and ends at
// its size unless it failed. The boxes of failed downloads come once the
// server has its slot back, after every download: one per download that
// ended short.
void ExpectEachDownloadRisesFromZero(const Texts& events) {
  std::ptrdiff_t ended_short = 0;
  for (std::size_t at = 0; at < events.size(); ++at) {
    if (events[at].rfind("range 0 ", 0) != 0) continue;
    const long long size = std::stoll(events[at].substr(8));
    long long last = 0;
    std::size_t next = at + 1;
    for (; next < events.size() && events[next].rfind("position ", 0) == 0; ++next) {
      const long long position = std::stoll(events[next].substr(9));
      if (next == at + 1 && position == 0) continue;  // the reset
      EXPECT_GT(position, last) << "at event " << next;
      last = position;
    }
    if (last != size) ++ended_short;
  }
  const auto last_download = std::find_if(events.rbegin(), events.rend(), [](const auto& event) {
    return event.rfind("position ", 0) == 0;
  });
  EXPECT_EQ(std::count(events.rbegin(), last_download, "box"), ended_short);
}

struct BarRow {
  const char* name;
  std::function<void(UpdateFixture&)> arrange;
  Texts events;
};

TEST(ProgressAcrossRun, TheBarFollowsEachDownloadFromZero) {
  const std::string new_size = std::to_string(kNewBuild.size());
  const BarRow rows[] = {
      // The refresh's work (each folder's listing, 7 bytes, and its file, 5)
      // moves the bar while it is hidden; the run's first download must not
      // start where the refresh left it.
      {"refresh, server copy and new build",
       [](UpdateFixture& f) {
         f.folder.Write("Report/old.fr3", "x");
         f.folder.Write("schemas/.keep", "");
         f.server.SetListing("a.fr3\r\n");
         f.PublishRefreshFile("a.fr3", "relat");
       },
       {"position 7 hidden", "position 5 hidden", "position 7 hidden", "position 5 hidden", "show",
        "range 0 23", "position 0", "position 23", "range 0 " + new_size, "position 0",
        "position 32768", "position 65536", "position " + new_size}},
      {"server copy and new build",
       [](UpdateFixture&) {},
       {"show", "range 0 23", "position 23", "range 0 " + new_size, "position 0", "position 32768",
        "position 65536", "position " + new_size}},
      // A failed download's box waits for the slot to go back; the next
      // download still starts from 0.
      {"server copy cut short",
       [](UpdateFixture& f) {
         FtpDataScript cut;
         cut.file = "kestrune.exe";
         cut.reset_after = 10;
         cut.closing = "426 Connection closed; transfer aborted.";
         f.server.SetData("RETR", cut);
       },
       {"show", "range 0 23", "position 10", "range 0 " + new_size, "position 0", "position 32768",
        "position 65536", "position " + new_size, "box"}},
  };
  for (const BarRow& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.folder.Write("kestrune.exe", kOld);
    f.Publish(kServerCopy, kNewBuild);
    row.arrange(f);
    BarTimeline backend;
    RunInWindow(f, backend);
    EXPECT_EQ(backend.events, row.events);
    ExpectEachDownloadRisesFromZero(backend.events);
    EXPECT_EQ(f.starter.started, Texts{kNewBuild});
  }
}

}  // namespace
}  // namespace versao::testing
