// protect on Windows: clear passwords become DPAPI blobs that the updater
// reads back to the same passwords, and nothing else in the file moves.
#include <cctype>

#include <gtest/gtest.h>

#include "platform/secret.h"
#include "server/settings/update_settings.h"
#include "support/temp_folder.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::ExpectNoPassword;
using testing::ProgramRun;
using testing::Replaced;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

// Every line but the password lines (any spelling of the key), in order.
std::string WithoutPasswordLines(const std::string& text) {
  // Each line is kept with its own ending, so a changed CR LF shows up when two results are
  // compared.
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without "\n" runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    std::string lower = line;
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // This looks at no section, so a password line under [other] is dropped too and needs its own
    // check.
    if (lower.find("serverpassword") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

class ProtectOnWindows : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_ / name; }
  TempFolder folder_;
};

TEST_F(ProtectOnWindows, KeepsThePasswordsTheUpdaterReads) {
  SettingsFile settings;
  settings.passwords[2] = " a b ";  // written in quotes, blanks kept
  // Slot 4 starts as a finished blob, to show that protect leaves it as it is.
  const std::string already = ProtectPassword("Senhad04!").value_or("");
  ASSERT_EQ(already.rfind(kProtectedPrefix, 0), 0u);
  // Another spelling of the key, blanks around the equals sign and quotes: protect must still find
  // this line.
  std::string text =
      Replaced(settings.Text("\r\n"), "ServerPassword3= a b ", "serverpassword3 = \" a b \"");
  text = Replaced(text, "ServerPassword4=Senhad04!", "ServerPassword4=" + already);
  // The same key in another section does not belong to the updater and must stay in clear.
  text += "[other]\r\nServerPassword1=not-the-updater's\r\n; last line\r\n";
  folder_.Write("versao.ini", text);

  ProgramRun run = RunTool({"check", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("guarda a senha em claro"), std::string::npos) << run.out;

  run = RunTool({"protect", Path("versao.ini")});
  ASSERT_EQ(run.exit_code, 0) << run.Both();
  // Of the eight slots one is already a blob, which leaves 7; the line under [other] is not
  // counted.
  EXPECT_NE(run.out.find("protected 7 passwords"), std::string::npos) << run.out;
  ExpectNoPassword(run.Both(), settings);

  const std::string protected_text = folder_.Read("versao.ini");
  ExpectNoPassword(protected_text, settings);
  EXPECT_EQ(WithoutPasswordLines(protected_text), WithoutPasswordLines(text));
  // WithoutPasswordLines removed this line from both sides above, so it is looked for here.
  EXPECT_NE(protected_text.find("ServerPassword1=not-the-updater's\r\n"), std::string::npos);
  EXPECT_NE(protected_text.find("ServerPassword4=" + already + "\r\n"), std::string::npos);
  // Only the value is replaced: the key's spelling and the blanks around the equals sign stay.
  EXPECT_NE(protected_text.find("serverpassword3 = dpapi:"), std::string::npos);
  EXPECT_FALSE(folder_.Has("versao.ini.versao-new"));

  const SettingsReading reading = ReadUpdateSettingsFile(Path("versao.ini"), 1);
  // Slot 4 was written as the blob of this password, so the updater must read this text back.
  settings.passwords[3] = "Senhad04!";
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(reading.settings.ServerPasswords[slot], settings.passwords[slot]) << slot + 1;
  }
  run = RunTool({"check", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 0) << run.Both();

  // Nothing left to protect: the file stays as it is.
  run = RunTool({"protect", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 0) << run.Both();
  // DPAPI gives a different blob each time it protects the same text, so protecting again would
  // change these bytes.
  EXPECT_EQ(folder_.Read("versao.ini"), protected_text);
}

// A file the updater cannot read line by line is not rewritten.
TEST_F(ProtectOnWindows, LeavesAnUnreadableFileAlone) {
  // The settings before the bad line still hold clear passwords, so there is work that protect
  // must decline to do.
  const std::string text = SettingsFile().Text() + "no equals sign here\n";
  folder_.Write("versao.ini", text);
  const ProgramRun run = RunTool({"protect", Path("versao.ini")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(folder_.Read("versao.ini"), text);
}

}  // namespace
}  // namespace versao
