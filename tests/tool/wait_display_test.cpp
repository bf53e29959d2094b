// The one-line status of doctor and publish, as its bytes reach the terminal.
#include "tools/server/wait_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

namespace versao {
namespace {

// What the display writes, in place of the terminal.
class Screen {
 public:
  WaitDisplay::Output Output() {
    return [this](const std::string& bytes) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ += bytes;
      }
      written_.notify_all();
    };
  }

  // The first line the display drew, without the "\r" before it and the
  // "\x1b[K" after it; waits for it (10 s at most, a safety net: the display
  // draws within a quarter of a second).
  std::string FirstLine() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return bytes_.find("\x1b[K") != std::string::npos; });
    const std::size_t end = bytes_.find("\x1b[K");
    if (end == std::string::npos || bytes_.empty() || bytes_[0] != '\r') {
      ADD_FAILURE() << "no line drawn: \"" << ForTerminal(bytes_) << "\"";
      return std::string();
    }
    return bytes_.substr(1, end - 1);
  }

 private:
  std::mutex mutex_;
  std::condition_variable written_;
  std::string bytes_;
};

// Names on the line come from a server's manifest or listing: none of their
// control characters may reach the terminal, where they could clear it, set
// its title or move the cursor.
TEST(WaitDisplayTest, ShowsAServersTextOnlyThroughTheTerminalFilter) {
  const struct Row {
    const char* name;
    std::string what;
    std::string shown;
  } rows[] = {
      {"a CSI sequence that clears the screen", "\x1b[2Jcliente/k.zst", "?[2Jcliente/k.zst"},
      {"an OSC sequence that sets the title", "k\x1b]0;title\x07.zst", "k?]0;title?.zst"},
      {"a C1 CSI in UTF-8",
       "k\xc2\x9b"
       "31m.zst",
       "k?31m.zst"},
      {"a carriage return, a backspace and DEL", "k\r\b\x7f.zst", "k???.zst"},
      {"bytes that are not UTF-8", "k\xff\xfe.zst", "k??.zst"},
      {"a name in UTF-8", "report/relat\xc3\xb3rio.fr3", "report/relat\xc3\xb3rio.fr3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Screen screen;
    WaitDisplay display(true, std::chrono::seconds(120), screen.Output());
    display.Begin("decoding " + row.what, 2048);
    display.Progress(1024);
    const std::string line = screen.FirstLine();
    const std::string start = "decoding " + row.shown + " ";
    EXPECT_EQ(line.substr(0, start.size()), start);
    // The progress that follows is the display's own, and as clean.
    EXPECT_EQ(line, ForTerminal(line));
    display.End();
  }
}

// Without a terminal (a CI log) the news comes as a line every 10 s of a
// step, by the display's clock: a transfer's progress, a silent server, a
// local step's time so far; nothing sooner, nothing after the step ends.
TEST(WaitDisplayTest, WritesALineEvery10SecondsWithoutATerminal) {
  using namespace std::chrono_literals;
  struct Clock {
    std::mutex mutex;
    WaitDisplay::Clock::time_point now{};
    WaitDisplay::ClockFunction Function() {
      return [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return now;
      };
    }
    void Advance(std::chrono::seconds by) {
      std::lock_guard<std::mutex> lock(mutex);
      now += by;
    }
  };
  const struct Row {
    const char* name;
    std::function<void(WaitDisplay&)> begin;
    std::string line;
  } rows[] = {
      {"an upload",
       [](WaitDisplay& display) {
         display.Begin("\"kestrunen.exe\"", 1000);
         display.Progress(500);
       },
       "\"kestrunen.exe\" "},
      {"a silent server", [](WaitDisplay& display) { display.Begin("logging in to h:21"); },
       "logging in to h:21: waiting for the server, 10 s (gives up after 120 s)"},
      {"packing", [](WaitDisplay& display) { display.BeginLocal("packing kestrunen.exe"); },
       "packing kestrunen.exe, 10 s so far"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clock clock;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::string drawn;
    WaitDisplay display(
        false, std::chrono::seconds(120),
        [&](const std::string& bytes) {
          std::lock_guard<std::mutex> lock(mutex);
          drawn += bytes;
        },
        clock.Function(),
        [&](const std::string& line) {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(line);
        });
    row.begin(display);
    clock.Advance(9s);
    display.Tick();
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_TRUE(lines.empty());
    }
    if (std::string(row.name) == "an upload") display.Progress(600);
    clock.Advance(1s);
    display.Tick();
    display.Tick();
    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(0, row.line.size()), row.line);
    }
    clock.Advance(10s);
    display.Tick();
    display.End();
    clock.Advance(30s);
    display.Tick();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines.size(), 2u);
    // Nothing of a terminal's line reaches a log.
    EXPECT_EQ(drawn, "");
  }
}

}  // namespace
}  // namespace versao
