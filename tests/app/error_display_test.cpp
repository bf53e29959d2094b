/*
 * Checks the text the error display makes of an exception: which message of a nested chain is
 * taken, when a period is added, and when there is nothing to show.
 */
#include "app/error_display.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/failures.h"

namespace versao {
namespace {

// A period is added only when the last byte is above "." (0x2E): "/" is 0x2F and gets one, while
// "-" (0x2D), "," and ")" lie below it and do not. An empty message stays empty.
TEST(ErrorDisplay, PeriodRule) {
  struct Row {
    std::string message;
    std::string shown;
  } rows[] = {
      {"Not Connected", "Not Connected."},
      {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
      {"Socket Error # 10061", "Socket Error # 10061."},
      {"Cannot open file \"C:\\App\\kestrunen.exe\". Access denied (5)",
       "Cannot open file \"C:\\App\\kestrunen.exe\". Access denied (5)"},
      {"", ""},
      {"ends in a blank ", "ends in a blank "},
      {"Wow!", "Wow!"},
      {"a, b,", "a, b,"},
      {"dash -", "dash -"},
      {"slash/", "slash/."},
      {"Não foi possível", "Não foi possível."},
      // The last byte of a UTF-8 letter is above "." only as an unsigned byte.
      {"Não há conexão com o café", "Não há conexão com o café."},
      {"O servidor não está", "O servidor não está."},
      {"Read timed out.\r\n", "Read timed out.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(ErrorDisplayText(Exception(row.message)), row.shown);
  }
}

// No text at all, unlike the empty string that an empty message gives.
TEST(ErrorDisplay, AbortIsSilent) {
  EXPECT_EQ(ErrorDisplayText(EAbort("stop")), std::nullopt);
}

TEST(ErrorDisplay, InnermostMessageUnlessEmpty) {
  auto inner = std::make_shared<const Exception>("Connection refused");
  auto middle = std::make_shared<const Exception>("middle", inner);
  EXPECT_EQ(ErrorDisplayText(Exception("outer", middle)), "Connection refused.");

  // An empty innermost message falls back to the outer one, which then gets its period.
  auto empty = std::make_shared<const Exception>("");
  EXPECT_EQ(ErrorDisplayText(Exception("outer", empty)), "outer.");
}

TEST(ErrorDisplay, OtherExceptionsShowTheirText) {
  EXPECT_EQ(ErrorDisplayText(std::runtime_error("bad thing")), "bad thing.");
}

}  // namespace
}  // namespace versao
