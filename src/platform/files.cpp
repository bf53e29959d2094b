/*
 * Builds copying, plain writing and durable replacement from the virtual primitives, with
 * ReadOnlyFile and LocalFile moving the bytes. An Exception thrown by LocalFile becomes a false
 * result here. WriteAtomically goes through the virtual Write, Flush, Replace and Move, so
 * overriding one of them changes it too.
 */
#include "platform/files.h"

#include <memory>

#include "platform/failures.h"
#include "platform/local_file.h"
#include "platform/read_only_file.h"

namespace versao {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

bool CopyBlocks(ReadOnlyFile& source, LocalFile& target) {
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  for (std::uint64_t at = 0; at < source.Size();) {
    // A file of 150,000 bytes goes in blocks of 65,536, 65,536 and 18,928; an empty one skips the
    // loop and counts as whole.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, source.Size() - at));
    if (!source.ReadAt(at, block.get(), size)) return false;
    target.Write(block.get(), size);
    at += size;
  }
  return true;
}

}  // namespace

VersionReading FileSystem::ReadVersion(const std::string& path) {
  return {PeFileVersionOfFile(path), false};
}

bool FileSystem::Copy(const std::string& from, const std::string& to) {
  ReadOnlyFile source(from);
  if (!source.IsOpen() || IsFile(to)) return false;
  bool whole = false;
  try {
    LocalFile target(to, false);
    whole = CopyBlocks(source, target);
  } catch (const Exception&) {
    whole = false;
  }
  if (!whole) Delete(to);
  return whole;
}

bool FileSystem::Write(const std::string& path, const std::string& contents) {
  try {
    LocalFile file(path, true);
    file.Write(contents.data(), contents.size());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool FileSystem::WriteAtomically(const std::string& path, const std::string& contents) {
  const std::string beside = path + ".versao-new";
  if (IsFile(beside)) Delete(beside);
  // The chain stops at the first failure, and flushing must precede the rename. Move refuses an
  // existing target, hence Replace for that case.
  const bool in_place = Write(beside, contents) && Flush(beside) &&
                        (IsFile(path) ? Replace(beside, path) : Move(beside, path));
  if (!in_place) {
    Delete(beside);
    return false;
  }
  FlushFolder(ContainingFolder(path));
  return true;
}

std::string ContainingFolder(const std::string& path) {
  const size_t last = path.find_last_of("/\\");
  return last == std::string::npos ? std::string(".") : path.substr(0, last + 1);
}

std::vector<std::string> FileSystem::FileNames(const std::string& folder) {
  return FileNamesIn(folder);
}

}  // namespace versao
