// fetch against the scripted FTP server: what it leaves on the disk.
#include <gtest/gtest.h>

#include "support/ftp_script_server.h"
#include "support/temp_folder.h"
#include "tool/run_program.h"

namespace versao {
namespace {

using testing::FtpDataScript;
using testing::FtpScriptServer;
using testing::ProgramRun;
using testing::RunTool;
using testing::TempFolder;

// A failed download leaves no file behind, so that the next try is not
// stopped by "Destination file already exists."; a file that was there
// before stays untouched.
TEST(Fetch, AFailedDownloadLeavesNoFileItMade) {
  FtpScriptServer server;
  server.AddFile("cut.exe", std::string(100000, 'c'));
  FtpDataScript cut;
  cut.reset_after = 40000;
  cut.file = "cut.exe";
  server.SetData("RETR", cut);
  TempFolder local;
  local.Write("mine.exe", "mine");
  struct Row {
    const char* name;
    std::string remote;
    std::string local;
    std::string expected_file;  // empty: no file
  } rows[] = {
      {"missing remote file", "nothing.exe", "a.exe", ""},
      {"cut off mid-way", "cut.exe", "b.exe", ""},
      {"local file already there", "cut.exe", "mine.exe", "mine"},
  };
  const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProgramRun run = RunTool({"fetch", base + row.remote, local / row.local});
    EXPECT_EQ(run.exit_code, 1) << run.Both();
    EXPECT_EQ(run.err.rfind("versao-tool fetch: ", 0), 0u) << run.err;
    if (row.expected_file.empty()) {
      EXPECT_FALSE(local.Has(row.local));
    } else {
      EXPECT_EQ(local.Read(row.local), row.expected_file);
    }
  }
}

}  // namespace
}  // namespace versao
