// The one rule that decides the waits of a maker's command.
#include "server/connection_profile.h"

#include <gtest/gtest.h>

namespace versao {
namespace {

// Each wait comes from the option, else from the settings file, else from
// the client's defaults; a wait neither names keeps its default.
TEST(MergeTimeoutsTest, TheOptionOverTheSettingsOverTheDefaults) {
  const FtpTimeouts defaults;
  TimeoutChoice settings;
  settings.connect_ms = 7000;
  settings.read_ms = 30000;
  settings.transfer_ms = 40000;
  const struct Row {
    const char* name;
    TimeoutChoice settings;
    TimeoutChoice option;
    int connect_ms;
    int read_ms;
    int transfer_ms;
  } rows[] = {
      {"neither", {}, {}, defaults.connect_ms, defaults.read_ms, defaults.transfer_ms},
      {"the settings only", settings, {}, 7000, 30000, 40000},
      {"the option only", {}, TimeoutOption(5), defaults.connect_ms, 5000, 5000},
      {"both: the option wins", settings, TimeoutOption(5), 7000, 5000, 5000},
      {"an option not given", settings, TimeoutOption(std::nullopt), 7000, 30000, 40000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FtpTimeouts merged = MergeTimeouts(row.settings, row.option);
    EXPECT_EQ(merged.connect_ms, row.connect_ms);
    EXPECT_EQ(merged.read_ms, row.read_ms);
    EXPECT_EQ(merged.transfer_ms, row.transfer_ms);
    // What no source names keeps the client's own bound.
    EXPECT_EQ(merged.floor_bytes, defaults.floor_bytes);
    EXPECT_EQ(merged.rate_bytes_per_second, defaults.rate_bytes_per_second);
  }
}

// versao.ini names no wait of its own: a command that reads it keeps the
// option's waits, or the defaults.
TEST(MergeTimeoutsTest, TheSettingsFileNamesNoWaitYet) {
  const TimeoutChoice choice = SettingsTimeouts(UpdateSettings());
  EXPECT_FALSE(choice.connect_ms);
  EXPECT_FALSE(choice.read_ms);
  EXPECT_FALSE(choice.transfer_ms);
}

}  // namespace
}  // namespace versao
