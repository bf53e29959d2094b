#include <gtest/gtest.h>

#include <functional>

#include "app/application.h"
#include "app/nfversao.h"
#include "app/recording_backend.h"
#include "platform/failures.h"

namespace versao {
namespace {

using testing::RecordingBackend;

class ScriptedProcedure : public UpdateProcedure {
 public:
  explicit ScriptedProcedure(std::function<void(Tnfversao&)> body, int* runs)
      : body_(std::move(body)), runs_(runs) {}
  void Run(Tnfversao& window) override {
    ++*runs_;
    body_(window);
  }

 private:
  std::function<void(Tnfversao&)> body_;
  int* runs_;
};

struct Program {
  RecordingBackend backend;
  TApplication application{backend};
  int runs = 0;
  std::unique_ptr<Tnfversao> window;

  explicit Program(std::function<void(Tnfversao&)> body) {
    application.SetTitle("Instala nova versão");
    window = std::make_unique<Tnfversao>(application, backend,
                                         std::make_unique<ScriptedProcedure>(body, &runs));
    backend.CreateMainWindow("Nova versão", *window);
  }
};

// Boxes hand the activation back to the window; none of them, nor any later
// activation, starts the update again.
TEST(UpdateWindow, UpdateRunsOnceOnFirstActivation) {
  Program program([](Tnfversao& window) {
    window.ShowMessage("primeira");
    window.ShowMessage("segunda");
    window.Terminate();
  });
  program.application.Run();
  program.window->Activated();
  EXPECT_EQ(program.runs, 1);
  ASSERT_EQ(program.backend.boxes.size(), 2u);
  EXPECT_EQ(program.backend.boxes[0].title, "Instala nova versão");
  EXPECT_EQ(program.backend.boxes[0].icon, BoxIcon::kNone);
  EXPECT_TRUE(program.application.Terminated());
}

// A failure that leaves the run reaches the error box; no termination is
// requested, and the program goes on until the user closes the window.
TEST(UpdateWindow, FailureLeavingTheRunShowsErrorBoxAndKeepsWindow) {
  Program program([](Tnfversao& window) {
    window.ShowProgressBar();
    window.SetProgressMax(-1);
    window.Terminate();
  });
  program.backend.while_box_open = [&] { program.backend.close_requests = 1; };
  program.application.Run();
  ASSERT_EQ(program.backend.boxes.size(), 1u);
  EXPECT_EQ(program.backend.boxes[0].text, "TProgressBar property out of range.");
  EXPECT_EQ(program.backend.boxes[0].icon, BoxIcon::kError);
  EXPECT_EQ(program.backend.terminations, 0);
  EXPECT_TRUE(program.application.Terminated());
  EXPECT_EQ(program.runs, 1);
}

TEST(UpdateWindow, AbortLeavesTheRunSilently) {
  Program program([](Tnfversao&) { throw EAbort("quiet"); });
  program.backend.close_requests = 1;
  program.application.Run();
  EXPECT_TRUE(program.backend.boxes.empty());
}

// A close request taken while the run processes events does not stop it;
// the program ends once the run is over.
TEST(UpdateWindow, CloseDuringTheRunLetsItFinish) {
  bool finished = false;
  Program program([&](Tnfversao& window) {
    program.backend.close_requests = 1;
    window.IdFTP1Work(window.IdFTP1, TWorkMode::wmRead, 32768);
    window.SetCaption("after the close");
    finished = true;
    window.Terminate();
  });
  program.application.Run();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(program.application.Terminated());
  EXPECT_EQ(program.backend.caption, "after the close");
}

// Each work event lets pending events be handled, then moves the bar, hidden
// or not, without touching its maximum.
TEST(UpdateWindow, WorkEventPumpsEventsThenMovesBar) {
  Program program([](Tnfversao& window) {
    window.IdFTP1Work(window.IdFTP1, TWorkMode::wmRead, 70000);
    EXPECT_FALSE(window.ProgressBar1.Visible());
    EXPECT_EQ(window.ProgressBar1.Position(), 70000);
    window.IdFTP1Work(window.IdFTP1, TWorkMode::wmWrite, (std::int64_t{1} << 32) + 5);
    EXPECT_EQ(window.ProgressBar1.Position(), 5);
    EXPECT_EQ(window.ProgressBar1.Max(), 100);
    window.Terminate();
  });
  program.application.Run();
  EXPECT_EQ(program.backend.pending_processed, 2);
}

}  // namespace
}  // namespace versao
