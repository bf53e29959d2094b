#include "tools/server/ftp_uploader.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/failures.h"
#include "server/ftp/ftp_control.h"
#include "server/ftp/ftp_failures.h"
#include "server/ftp/tcp_channel.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// The path of a "257" reply: between the first double quote and the next
// one that is not doubled, "" standing for one quote (RFC 959, appendix II).
std::string QuotedPath(const Reply& reply) {
  const std::string line = reply.lines.empty() ? std::string() : reply.lines.front();
  const std::size_t open = line.find('"');
  if (open == std::string::npos) return std::string();
  std::string path;
  for (std::size_t at = open + 1; at < line.size(); ++at) {
    if (line[at] != '"') {
      path += line[at];
    } else if (at + 1 < line.size() && line[at + 1] == '"') {
      path += '"';
      ++at;
    } else {
      break;
    }
  }
  return path;
}

std::vector<std::string> PathParts(const std::string& folder) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : folder) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

FtpUploader::FtpUploader(TIdFTP& ftp, std::chrono::milliseconds timeout)
    : ftp_(ftp), timeout_(timeout) {}

std::string FtpUploader::CurrentFolder() {
  const Reply reply = ftp_.Control().Command("PWD", {257});
  const std::string path = QuotedPath(reply);
  if (path.empty()) throw EIdReplyRFCError(reply.code, "The server names no current folder.");
  return path;
}

void FtpUploader::EnterMaking(const std::string& folder, std::vector<std::string>& made) {
  std::string path;
  if (!folder.empty() && folder.front() == '/') {
    ftp_.ChangeDir("/");
    path.push_back('/');
  }
  for (const std::string& part : PathParts(folder)) {
    path += part;
    path.push_back('/');
    try {
      ftp_.ChangeDir(part);
      continue;
    } catch (const EIdReplyRFCError& failure) {
      if (failure.ReplyCode() / 100 != 5) throw;
    }
    ftp_.Control().Command("MKD " + part, {257, 250});
    made.push_back(path);
    ftp_.ChangeDir(part);
  }
}

namespace {

// 452 and 552 say so; servers that fail on a full disk without a word of
// their own answer 451 (proftpd's "Input/output error").
bool IsFullDisk(int code) {
  return code == 451 || code == 452 || code == 552;
}

// The reply's failure, a full disk named as such.
[[noreturn]] void FailStore(FtpControl& control, const Reply& reply) {
  try {
    control.Fail(reply);
  } catch (const EIdReplyRFCError& failure) {
    if (IsFullDisk(failure.ReplyCode())) throw EServerFull(failure.ReplyCode(), failure.Message());
    throw;
  }
}

// The next block of an upload, from a file or from memory: the count put
// into `block`, 0 at the end.
using BlockSource = std::function<std::size_t(char* block, std::size_t size)>;

void Upload(FtpControl& control, const std::string& remote, const BlockSource& next,
            std::chrono::milliseconds timeout, const std::function<void(std::int64_t)>& progress) {
  const std::string command = "STOR " + remote;
  TcpChannel data(control.Io());
  control.OpenPassiveData(command, data);
  // Measured against pyftpdlib: a server that reads in 64 KiB pieces takes
  // full segments about a third faster than the small ones that follow
  // each wait for room.
  data.CoalesceSends();
  control.Send(command);
  const Reply start = control.ReadReply();
  if (start.code != 125 && start.code != 150) {
    data.Close();
    // A preliminary reply of another kind still has its final one to come.
    FailStore(control, start.code / 100 == 1 ? control.ReadReply() : start);
  }

  std::exception_ptr failure;
  try {
    std::unique_ptr<char[]> block(new char[FtpUploader::kBlockSize]);
    std::int64_t sent = 0;
    for (;;) {
      const std::size_t got = next(block.get(), FtpUploader::kBlockSize);
      if (got == 0) break;
      data.WriteAll(std::string_view(block.get(), got), timeout);
      sent += static_cast<std::int64_t>(got);
      if (progress) progress(sent);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The end of the data connection is the end of the file for the server.
  data.Close();
  Reply closing;
  try {
    closing = control.ReadReply();
  } catch (const Exception& silence) {
    if (failure) std::rethrow_exception(failure);
    // Every byte went and the server then said nothing: what a server with
    // a full disk does that drops the store without a reply (pyftpdlib).
    throw EServerFull(0, silence.Message());
  }
  // The server's word on a cut transfer says more than a broken pipe.
  if (closing.code / 100 == 4 || closing.code / 100 == 5) FailStore(control, closing);
  if (failure) std::rethrow_exception(failure);
  control.Check(closing, {226, 250});
}

}  // namespace

void FtpUploader::Store(const std::string& local, const std::string& remote,
                        const std::function<void(std::int64_t)>& progress) {
  std::ifstream in(PathFromUtf8(local), std::ios::binary);
  if (!in) throw EFOpenError("cannot read " + Quoted(local));
  Upload(
      ftp_.Control(), remote,
      [&in, &local](char* block, std::size_t size) -> std::size_t {
        if (!in) return 0;
        in.read(block, static_cast<std::streamsize>(size));
        if (in.bad()) throw EStreamError("cannot read " + Quoted(local));
        return static_cast<std::size_t>(in.gcount());
      },
      timeout_, progress);
}

void FtpUploader::StoreBytes(const std::string& bytes, const std::string& remote) {
  std::size_t at = 0;
  Upload(
      ftp_.Control(), remote,
      [&bytes, &at](char* block, std::size_t size) {
        const std::size_t count = std::min(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, count, block);
        at += count;
        return count;
      },
      timeout_, nullptr);
}

void FtpUploader::Rename(const std::string& from, const std::string& to) {
  FtpControl& control = ftp_.Control();
  control.Command("RNFR " + from, {350});
  control.Command("RNTO " + to, {250});
}

void FtpUploader::Delete(const std::string& name) {
  ftp_.Control().Command("DELE " + name, {250});
}

void FtpUploader::MakeFolder(const std::string& name) {
  ftp_.Control().Command("MKD " + name, {257, 250});
}

void FtpUploader::RemoveFolder(const std::string& name) {
  ftp_.Control().Command("RMD " + name, {250, 257});
}

}  // namespace versao
