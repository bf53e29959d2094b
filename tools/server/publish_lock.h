// One publish at a time per destination: a folder made with MKD (which
// fails for a name that is taken, on every server) in RemoteSiteFolder,
// holding a note of who made it and when. Taken before the first write,
// removed at the end, after a failure and after Ctrl+C too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/server/publish_session.h"
#include "tools/server/wait_display.h"
#include "tools/support/check_lines.h"

namespace versao {

inline constexpr const char* kLockFolderName = ".versao-lock";
inline constexpr const char* kLockNoteName = "holder.txt";

// Who holds a lock: the computer, the process, since when (UTC seconds).
struct LockHolder {
  std::string host;
  long pid = 0;
  std::int64_t since = 0;
};

// "host=H\npid=P\nsince=YYYY-MM-DDTHH:MM:SSZ\n", and back; nothing for a
// note that is not one.
std::string FormatLockNote(const LockHolder& holder);
std::optional<LockHolder> ParseLockNote(const std::string& text);
// "host H, pid P, since YYYY-MM-DDTHH:MM:SSZ (UTC)".
std::string HolderText(const LockHolder& holder);

// --break-lock AGE: a whole number followed by s, m, h or d ("30m", "2h");
// nothing for any other text, or for 0.
std::optional<std::int64_t> ParseLockAge(const std::string& text);

// "SITE/.versao-lock/", the lock's folder from the login folder.
std::string LockFolderOf(const PublishTarget& target);

// Takes the lock of `target` over `session` for `me`. A lock that is held
// refuses: the text that names its holder comes back (empty: taken). With
// `break_older_than`, a lock whose note is at least that many seconds older
// than `me.since` is removed first, with a warning; a younger one, or one
// whose note cannot be read (its age is not known), still refuses. Fails
// with Exception when the server fails; `made` says whether the folder is
// this run's (to remove), also then.
std::string TakeLock(PublishSession& session, const PublishTarget& target, const LockHolder& me,
                     std::optional<std::int64_t> break_older_than, CheckLines& lines, bool& made);

// For --dry-run: a line that says whether a publish holds the lock, and who.
void SayLock(PublishSession& session, const PublishTarget& target, CheckLines& lines);

// Removes the note and the folder over a fresh login; a failure is a
// warning that says how to remove it.
void ReleaseLock(const PublishTarget& target, CheckLines& lines, WaitDisplay& display);

}  // namespace versao
