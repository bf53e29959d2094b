// File operations of the installation folder. Paths are UTF-8 text, joined by
// plain concatenation; Windows widens them at the system call. Names inside the
// installation folder match without regard to case on every platform, as
// Windows does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pause.h"
#include "platform/pe_version.h"

namespace versao {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Presence of a file; a folder is never a file.
  virtual bool IsFile(const std::string& path) = 0;
  // Presence of a folder.
  virtual bool IsFolder(const std::string& path) = 0;
  // Deletes a file (or a link to a folder). Returns whether it is gone.
  virtual bool Delete(const std::string& path) = 0;
  // Renames; fails (false) when `to` exists: never a silent replace.
  virtual bool Move(const std::string& from, const std::string& to) = 0;
  // Renames over an existing `to` in one step. Fails (false) when `to` cannot
  // be removed (read-only, in use): the caller keeps `to` as it was.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // Opens for reading with no sharing and returns the size in bytes.
  // Throws EFOpenError "Cannot open file "%s". %s" when the open fails.
  virtual std::int64_t OpenedSize(const std::string& path) = 0;
  // Gives `to` the permission bits of `from` (of 0755 when `from` is absent);
  // nothing to do where executables carry no such bits.
  virtual void CopyExecutableMode(const std::string& from, const std::string& to) = 0;

  // Writes the file's data through to the disk, so that a name it is moved
  // to never stands for bytes a power cut would lose. Returns whether it did.
  virtual bool Flush(const std::string& path) = 0;
  // Writes the folder's entries through to the disk: a rename in it then
  // survives a power cut. Nothing to do where moves are written through.
  virtual void FlushFolder(const std::string& folder) = 0;

  // The operations below are the same on every system, built on those
  // above and the platform's reads and writes; tests may replace them.

  // Copies a file to a new name, never over an existing one; a copy cut
  // short is removed. Returns whether `to` is a whole copy.
  virtual bool Copy(const std::string& from, const std::string& to);
  // Writes a file of exactly `contents`, replacing one of that name.
  virtual bool Write(const std::string& path, const std::string& contents);
  // Puts `contents` at `path` in one durable step: written beside, flushed,
  // renamed over, the folder flushed. A failure at any point leaves the old
  // file as it was. Returns whether it worked.
  virtual bool WriteAtomically(const std::string& path, const std::string& contents);
  // The names of the files (not folders) directly in `folder`; empty when it
  // cannot be read.
  virtual std::vector<std::string> FileNames(const std::string& folder);
  // The file's version resource (platform/pe_version.h); never `held` where
  // no program can keep others from reading a file.
  virtual VersionReading ReadVersion(const std::string& path);
};

// The operating system's file operations. On Windows, a move, a delete, the
// size check's open or a version read refused because another program holds
// the file is tried again (platform/held_retry.h), waiting with `pauser`.
std::unique_ptr<FileSystem> MakeSystemFileSystem(Pauser& pauser);
// The same, waiting with the system's pauser; one for the whole program.
FileSystem& SystemFileSystem();

// The folder that holds `path`, with its separator ("." for a bare name).
std::string ContainingFolder(const std::string& path);

// The separator that ends the installation folder ("\" or "/").
const char* PathSeparator();

// The whole file as bytes, as they were when it was opened; false when it
// cannot be read or is no regular file. The name is taken exactly as given.
bool ReadWholeFile(const std::string& path, std::string& contents);

// The names of the files directly in `folder` (the system's half of
// FileSystem::FileNames).
std::vector<std::string> FileNamesIn(const std::string& folder);

// True when a file exists at exactly this path (used for settings and tools,
// not for the installation's own names).
bool PathExists(const std::string& path);

}  // namespace versao
