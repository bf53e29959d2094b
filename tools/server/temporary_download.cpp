/*
 * Downloads one remote file into a uniquely named file in the system's temporary folder and
 * removes it when the object goes. Fetch ties three parts together for one transfer: the FTP
 * client's work callback drives the display and watches for an interruption, the data callback
 * feeds the hash, and an exception becomes the failure text. The path is chosen once, so a further
 * Fetch uses the same file.
 */
#include "tools/server/temporary_download.h"

#include <filesystem>
#include <random>
#include <sstream>

#include "platform/failures.h"
#include "platform/sha256.h"
#include "server/ftp/ftp_control.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

std::string TemporaryDownloadPath() {
  std::random_device random;
  std::ostringstream name;
  name << "versao-doctor-" << std::hex << random() << random() << ".exe";
  return Utf8FromPath(std::filesystem::temp_directory_path() / name.str());
}

}  // namespace

TemporaryDownload::TemporaryDownload(TIdFTP& ftp, WaitDisplay& display)
    : ftp_(ftp), display_(display), path_(TemporaryDownloadPath()) {
  if (!CatchInterrupt::Active()) {
    // Where the interruption runs on a thread of its own, stopping the
    // connection's waits brings the main thread here to remove the file.
    FtpControl& control = ftp_.Control();
    // Stopping the connection's waits unblocks a transfer that would otherwise sit in them until
    // its time-out.
    cleanup_ = std::make_unique<RemoveOnInterrupt>(path_, [&control] { control.Io().stop(); });
  }
}

TemporaryDownload::~TemporaryDownload() {
  std::error_code error;
  std::filesystem::remove(PathFromUtf8(path_), error);
}

bool TemporaryDownload::Fetch(const std::string& name, std::int64_t limit, std::string& failure) {
  display_.Begin(name, limit);
  ftp_.SetOnWork([this](TIdFTP&, TWorkMode, std::int64_t count) {
    // Thrown from inside Get, this unwinds the transfer into the catch below, so an interruption
    // is reported like any other failure.
    if (RemoveOnInterrupt::Interrupted() || CatchInterrupt::Interrupted()) {
      throw Exception("interrupted");
    }
    display_.Progress(count);
  });
  failure.clear();
  try {
    versao::Sha256 hash;
    ftp_.Get(name, path_, false, false, limit,
             [&hash](const char* data, std::size_t size) { hash.Update(data, size); });
    // Reached only when Get returned, so a failed download leaves the digest as it was.
    sha256_ = Sha256Hex(hash.Finish());
  } catch (const Exception& caught) {
    failure = caught.Message();
  }
  // The callback holds this object, so it must not outlive the call on a client that does.
  ftp_.SetOnWork(nullptr);
  display_.End();
  return failure.empty();
}

std::int64_t TemporaryDownload::Size() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(PathFromUtf8(path_), error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace versao
