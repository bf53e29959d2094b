/*
 * Keeps two publishes from writing to one destination, using a folder on the server as the lock
 * and a note inside it to name the holder. Making the folder is itself the test, so no separate
 * look beforehand could be overtaken by another publish. TakeLock answers a refusal with a text
 * about the holder, or removes a lock that is old enough and tries again. SayLock only looks, and
 * ReleaseLock works over a connection of its own. LookAtLock and RemoveLock start from the login
 * folder, because the lock's path is relative to it.
 */
#include "tools/server/publish_lock.h"

#include <cctype>

#include "platform/failures.h"
#include "server/ftp/ftp_failures.h"
#include "server/release/utc_time.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// What the lock folder holds: its holder, nothing (no lock), or a folder
// whose note cannot be read.
struct LockLook {
  bool held = false;
  std::optional<LockHolder> holder;
};

LockLook LookAtLock(PublishSession& session, const PublishTarget& target) {
  LockLook look;
  session.EnterHome();
  if (!session.EnterExisting(LockFolderOf(target))) return look;
  look.held = true;
  try {
    // A note that arrives but does not parse ends like a refused one: the lock is held and its
    // holder unknown.
    look.holder = ParseLockNote(session.Ftp().GetToMemory(kLockNoteName, 4096));
  } catch (const EIdFTPServiceNotAvailable&) {
    throw;
  } catch (const EIdReplyRFCError&) {
    // A publish between its MKD and its note, or cut off there.
  }
  return look;
}

// Drops trailing slashes so that callers can add exactly one: "site/web//" gives "site/web", and
// "/" gives an empty string, which callers take as the login folder.
std::string SiteFolder(const PublishTarget& target) {
  std::string site = target.site_folder;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::string HeldText(const PublishTarget& target, const LockLook& look) {
  return "another publish holds the lock " + Quoted(LockFolderOf(target)) + " (" +
         (look.holder ? HolderText(*look.holder)
                      : std::string("its note cannot be read: who holds it is not known")) +
         ")";
}

// Removes the lock's note, then its folder, from the login folder.
void RemoveLock(PublishSession& session, const PublishTarget& target) {
  session.EnterHome();
  if (session.EnterExisting(LockFolderOf(target))) {
    try {
      // The note goes before its folder, since FTP servers commonly refuse to remove a folder that
      // is not empty.
      session.Uploader().Delete(kLockNoteName);
    } catch (const EIdFTPServiceNotAvailable&) {
      throw;
    } catch (const EIdReplyRFCError&) {
      // No note: the folder alone goes.
    }
  }
  // The session may stand inside the lock folder; it has to leave for the parent, from which the
  // folder is removed by its bare name.
  session.EnterHome();
  const std::string site = SiteFolder(target);
  if (!site.empty() && !session.EnterExisting(site + "/")) {
    throw Exception("cannot enter " + Quoted(site));
  }
  session.Uploader().RemoveFolder(kLockFolderName);
}

}  // namespace

std::string FormatLockNote(const LockHolder& holder) {
  return "host=" + holder.host + "\npid=" + std::to_string(holder.pid) +
         "\nsince=" + FormatUtcTime(holder.since) + "\n";
}

// Takes key=value lines in any order and passes over unknown keys and lines without "=". All three
// keys must be present, and a malformed pid or time voids the whole note. If a key is repeated,
// its last value counts.
std::optional<LockHolder> ParseLockNote(const std::string& text) {
  LockHolder holder;
  bool host = false, pid = false, since = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line break is read too; `at` then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Split at the first "=", so a value may hold others: "host=a=b" gives the host "a=b".
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "host") {
      holder.host = value;
      host = true;
    } else if (key == "pid") {
      if (value.empty() || value.size() > 12) return std::nullopt;
      for (char c : value) {
        // std::stol alone would accept a sign or leading blanks, and would read "12x" as 12.
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      }
      holder.pid = std::stol(value);
      pid = true;
    } else if (key == "since") {
      const std::optional<std::int64_t> moment = ParseUtcTime(value);
      if (!moment) return std::nullopt;
      holder.since = *moment;
      since = true;
    }
  }
  if (!host || !pid || !since) return std::nullopt;
  return holder;
}

std::string HolderText(const LockHolder& holder) {
  return "host " + OneLine(holder.host) + ", pid " + std::to_string(holder.pid) + ", since " +
         FormatUtcTime(holder.since) + " (UTC)";
}

// Reads one to seven digits and a unit letter into seconds: "2h" gives 2 * 3600 = 7200. The length
// limit keeps even 9999999 days well within 64 bits.
std::optional<std::int64_t> ParseLockAge(const std::string& text) {
  if (text.size() < 2 || text.size() > 8) return std::nullopt;
  std::int64_t number = 0;
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
    number = number * 10 + (text[at] - '0');
  }
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  // An age of zero would make even a lock taken this very second old enough to break.
  if (number == 0) return std::nullopt;
  return number * unit;
}

std::string LockFolderOf(const PublishTarget& target) {
  const std::string site = SiteFolder(target);
  return (site.empty() ? std::string() : site + "/") + kLockFolderName + "/";
}

// Returns an empty string once the lock is taken, or the reason another publish keeps it; other
// failures are thrown. `made` tells the caller whether the folder is this run's to remove, even
// when an exception follows.
std::string TakeLock(PublishSession& session, const PublishTarget& target, const LockHolder& me,
                     std::optional<std::int64_t> break_older_than, CheckLines& lines, bool& made) {
  made = false;
  const std::string site = SiteFolder(target);
  // The second attempt serves only to take the lock after an old one was removed. If another
  // publish gets in between, its lock is reported and not broken.
  for (int attempt = 0; attempt < 2; ++attempt) {
    session.EnterHome();
    if (!site.empty()) session.EnterMaking(site + "/");
    try {
      session.Uploader().MakeFolder(kLockFolderName);
    } catch (const EIdFTPServiceNotAvailable&) {
      throw;
    } catch (const EIdReplyRFCError& refused) {
      // Only a permanent refusal can mean that the folder exists: 550 / 100 is 5, while 450 / 100
      // is 4 and goes on as a failure.
      if (refused.ReplyCode() / 100 != 5) throw;
      const LockLook look = LookAtLock(session, target);
      // No lock folder is there, so the refusal had another cause and must not be reported as a
      // held lock.
      if (!look.held) {
        throw Exception("cannot make the lock folder " + Quoted(LockFolderOf(target)) + ": " +
                        refused.Message());
      }
      // Without a readable note there is no time to count from, so such a lock is never broken.
      // With an age of 2h, a lock taken 7200 seconds before `me.since` may go, one taken 7199
      // seconds before may not.
      const bool old_enough =
          look.holder && break_older_than && me.since - look.holder->since >= *break_older_than;
      if (attempt > 0 || !old_enough) {
        std::string text = HeldText(target, look);
        if (break_older_than && attempt == 0) {
          text += look.holder ? "; it is younger than --break-lock allows"
                              : "; --break-lock cannot tell its age: remove the folder by hand "
                                "once you know no publish runs";
        } else if (attempt == 0) {
          text +=
              "; if that publish was cut off, give --break-lock AGE (e.g. 2h) to remove a "
              "lock older than AGE";
        }
        return text;
      }
      RemoveLock(session, target);
      lines.Warn("removed the lock of a publish older than --break-lock allows (" +
                 HolderText(*look.holder) + ")");
      continue;
    }
    // Set before the note is stored: if storing fails, the folder already exists and blocks other
    // publishes until it is removed.
    made = true;
    session.EnterHome();
    if (!session.EnterExisting(LockFolderOf(target))) {
      throw Exception("cannot enter the lock folder " + Quoted(LockFolderOf(target)) +
                      " just made");
    }
    session.Uploader().StoreBytes(FormatLockNote(me), kLockNoteName);
    lines.Ok("took the lock " + Quoted(LockFolderOf(target)) +
             ": no other publish writes here "
             "until this one ends");
    return std::string();
  }
  return std::string();
}

void SayLock(PublishSession& session, const PublishTarget& target, CheckLines& lines) {
  const LockLook look = LookAtLock(session, target);
  if (!look.held) {
    lines.Say("lock: no publish holds " + Quoted(LockFolderOf(target)) + " (a dry run takes none)");
  } else {
    lines.Say("lock: " + HeldText(target, look) + "; a publish now would be refused");
  }
  // Looking may have left the session inside the lock folder.
  session.EnterHome();
}

void ReleaseLock(const PublishTarget& target, CheckLines& lines, WaitDisplay& display) {
  // A fresh connection lets the lock be removed even when the publish's own was lost or stopped.
  // Failing to connect or remove becomes a warning, so the caller gets no Exception from it.
  PublishSession session(target, lines, display);
  try {
    session.Connect(false);
    RemoveLock(session, target);
  } catch (const Exception& failure) {
    lines.Warn("cannot remove the lock " + Quoted(LockFolderOf(target)) + ": " + failure.Message() +
               "; remove it by hand, or give the next publish --break-lock");
  }
}

}  // namespace versao
