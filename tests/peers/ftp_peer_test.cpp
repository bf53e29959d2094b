// The client's operations against real servers: pyftpdlib and vsftpd on
// loopback, each over a temp folder that the test fills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "server/ftp/ftp_failures.h"
#include "server/ftp/id_ftp.h"
#include "support/system/ftp_peers.h"
#include "support/temp_folder.h"

namespace versao::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Drives one TIdFTP client through logins, sizes, downloads and listings against real FTP servers.
// Each PeerKind names a server and knows how to make it, and the suite at the end runs every test
// once per kind. SetUp writes the served files before starting the peer, then points the client at
// the port and account the peer reports; connecting is left to the tests. Progress counts gather
// in work_ through the client's callback, and FailureOf turns a thrown failure into text that can
// be compared.
struct PeerKind {
  const char* name;
  std::function<std::unique_ptr<FtpPeer>()> make;
};

// The i / 251 term keeps the bytes from simply repeating every 256, so a lost, doubled or swapped
// block shows. Byte 0 is 0, while byte 32768 is 130 (32768 * 7 is a multiple of 256, and 32768 /
// 251 is 130).
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Returns an empty string when the step succeeds. Only Exception is caught; any other type escapes
// and fails the test.
std::string FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception& failure) {
    return failure.Message();
  }
  return std::string();
}

class FtpPeerTest : public ::testing::TestWithParam<PeerKind> {
 protected:
  void SetUp() override {
    server_root_.Write("example.com/web/cliente/kestrune.exe", Pattern(70000));
    server_root_.Write("example.com/web/cliente/kestrunen.exe", Pattern(65536));
    server_root_.Write("example.com/web/cliente/kestrunen.exe.sig", Pattern(71));
    server_root_.Write("example.com/web/cliente/vazio.bin", "");
    server_root_.Write("example.com/web/report/a.fr3", "report a");
    server_root_.Write("example.com/web/report/relat\xc3\xb3rio.fr3", "relatorio");
    // Made by hand because it holds no file whose writing would create it.
    std::filesystem::create_directories(server_root_.Path() / "example.com/web/schemas");
    peer_ = GetParam().make();
    std::string why_not;
    if (!peer_->Start(server_root_.Path().string(), why_not)) GTEST_SKIP() << why_not;
    ftp_.SetHost("127.0.0.1");
    ftp_.SetPort(peer_->Port());
    ftp_.SetUsername(peer_->User());
    ftp_.SetPassword(peer_->Password());
    ftp_.SetReadTimeout(10000);
    ftp_.SetTransferTimeout(10000);
    ftp_.SetOnWork([this](TIdFTP&, TWorkMode, std::int64_t count) { work_.push_back(count); });
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TIdFTPListItem& item : ftp_.DirectoryListing()) names.push_back(item.FileName);
    return names;
  }

  TempFolder server_root_;
  TempFolder local_;
  std::unique_ptr<FtpPeer> peer_;
  TIdFTP ftp_;
  std::vector<std::int64_t> work_;
};

TEST_P(FtpPeerTest, ConnectsChangesFolderAndDisconnects) {
  ftp_.Connect();
  EXPECT_TRUE(ftp_.Connected());
  EXPECT_EQ(FailureOf([&] { ftp_.ChangeDir("example.com/web/cliente/"); }), "");
  EXPECT_NE(FailureOf([&] { ftp_.ChangeDir("no/such/folder/"); }), "");
  EXPECT_TRUE(ftp_.Connected()) << "a refused CWD leaves the connection open";
  ftp_.Disconnect();
  EXPECT_FALSE(ftp_.Connected());
  // Disconnecting twice must not fail.
  EXPECT_EQ(FailureOf([&] { ftp_.Disconnect(); }), "");
}

TEST_P(FtpPeerTest, AsksSizes) {
  ftp_.Connect();
  ftp_.ChangeDir("example.com/web/cliente/");
  EXPECT_EQ(ftp_.Size("kestrune.exe"), 70000);
  EXPECT_EQ(ftp_.Size("vazio.bin"), 0);
  // A missing file gives -1, which keeps it apart from an empty one, whose size is 0.
  EXPECT_EQ(ftp_.Size("missing.exe"), -1);
}

TEST_P(FtpPeerTest, DownloadsBlockByBlock) {
  ftp_.Connect();
  ftp_.ChangeDir("example.com/web/cliente/");
  ftp_.Get("kestrune.exe", local_ / "2kestrune.exe", false, false);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes of binary.
  EXPECT_TRUE(local_.Read("2kestrune.exe") == Pattern(70000));
  // Counts are running totals, one per 32768-byte block: 70000 bytes end with a short block of
  // 4464. The 65536-byte file below fills two blocks exactly and gets no extra call, and an empty
  // file gets none.
  EXPECT_THAT(work_, ElementsAre(32768, 65536, 70000));
  // work_ keeps growing across downloads, so it is emptied before each new expectation.
  work_.clear();
  ftp_.Get("kestrunen.exe", local_ / "kestrunen.exe", false, false);
  EXPECT_TRUE(local_.Read("kestrunen.exe") == Pattern(65536));
  EXPECT_THAT(work_, ElementsAre(32768, 65536));
  work_.clear();
  ftp_.Get("vazio.bin", local_ / "vazio.bin", false, false);
  EXPECT_TRUE(local_.Has("vazio.bin"));
  EXPECT_EQ(local_.Read("vazio.bin"), "");
  EXPECT_THAT(work_, IsEmpty());
  EXPECT_EQ(ftp_.GetToMemory("kestrunen.exe.sig", 512), Pattern(71));
}

TEST_P(FtpPeerTest, ReportsRefusedDownloads) {
  ftp_.Connect();
  ftp_.ChangeDir("example.com/web/cliente/");
  local_.Write("kestrune.exe", "the application");
  EXPECT_EQ(FailureOf([&] { ftp_.Get("kestrune.exe", local_ / "kestrune.exe", false, false); }),
            kFileAlreadyExists);
  EXPECT_EQ(local_.Read("kestrune.exe"), "the application");

  const std::string failure =
      FailureOf([&] { ftp_.Get("missing.exe", local_ / "missing.exe", false, false); });
  EXPECT_NE(failure, "");
  EXPECT_EQ(failure.substr(failure.size() - 2), "\r\n") << "the server's reply text";
  // A refused download still leaves an empty local file behind, so its presence does not prove
  // success.
  EXPECT_TRUE(local_.Has("missing.exe"));
  EXPECT_EQ(local_.Read("missing.exe"), "");
  EXPECT_EQ(ftp_.Size("kestrune.exe"), 70000) << "the connection is still in step";
}

TEST_P(FtpPeerTest, ListsBareNames) {
  ftp_.Connect();
  ftp_.ChangeDir("example.com/web/report/");
  ftp_.List("", false);
  EXPECT_THAT(Names(), UnorderedElementsAre("a.fr3", "relat\xc3\xb3rio.fr3"));
  // The listed name, with its two-byte UTF-8 letter, must also work when sent back to the server.
  ftp_.Get("relat\xc3\xb3rio.fr3", local_ / "r.fr3", false, false);
  EXPECT_EQ(local_.Read("r.fr3"), "relatorio");
  EXPECT_EQ(ftp_.Size("a.fr3"), 8) << "binary type is back after the listing";
}

TEST_P(FtpPeerTest, ListsAnEmptyFolder) {
  ftp_.Connect();
  ftp_.ChangeDir("example.com/web/schemas/");
  EXPECT_EQ(FailureOf([&] { ftp_.List("", false); }), "");
  EXPECT_THAT(Names(), IsEmpty());
}

TEST_P(FtpPeerTest, ListsTheLoginFolderWhenTheFolderIsMissing) {
  ftp_.Connect();
  // The refused change leaves the session in the login folder, so the listing below succeeds but
  // shows the wrong folder. A caller that ignores this failure would take those names for the
  // missing folder's.
  EXPECT_NE(FailureOf([&] { ftp_.ChangeDir("example.com/web/missing/"); }), "");
  ftp_.List("", false);
  EXPECT_THAT(Names(), ElementsAre("example.com"));
}

// The kind's name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Peers, FtpPeerTest,
                         ::testing::Values(PeerKind{"pyftpdlib", MakePyftpdlibPeer},
                                           PeerKind{"vsftpd", MakeVsftpdPeer}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace versao::testing
