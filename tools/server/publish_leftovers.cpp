/*
 * Settles each leftover of an earlier publish by finding out whether an aside or the file now
 * under its name belongs to the live release. PutLeftoversInOrder gathers the facts over the
 * session, with Digest measuring files against the manifest entry, and AsideGoesBack judges them
 * without touching the server. Paths put back are remembered in `put_back`, because a signature is
 * not looked up in the manifest but follows its file.
 */
#include "tools/server/publish_leftovers.h"

#include <set>

#include "platform/failures.h"
#include "platform/text.h"
#include "tools/server/publish_ledger.h"
#include "tools/server/temporary_download.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

// The size and SHA-256 of `name` in the current folder, read only as far as
// a file of `size` bytes goes: one of another size is not the entry's. A
// failed download fails the publish, so that no old file is removed on a
// guess.
void Digest(PublishSession& session, const std::string& name, std::int64_t size,
            WaitDisplay& display, std::int64_t& got, std::string& sha256) {
  got = session.Ftp().Size(name);
  // A differing size settles the matter without a download: `sha256` stays empty and the size
  // comparison in AsideGoesBack fails.
  if (got != size) return;
  TemporaryDownload download(session.Ftp(), display);
  std::string failure;
  if (!download.Fetch(name, size, failure)) {
    throw Exception("cannot download " + Quoted(name) +
                    " to tell which release it belongs to: " + failure);
  }
  got = download.Size();
  sha256 = download.Sha256();
}

}  // namespace

bool AsideGoesBack(const AsideFacts& facts) {
  if (facts.name_free) return true;
  // With no entry nothing speaks for the aside, so the file under the name stays.
  if (!facts.entry) return false;
  const ManifestFile& entry = *facts.entry;
  const bool aside_listed = facts.aside_size == entry.size && facts.aside_sha256 == entry.sha256;
  const bool name_listed = facts.name_size == entry.size && facts.name_sha256 == entry.sha256;
  // When both files carry the listed bytes, the one under the name is already right and the aside
  // is not needed.
  return aside_listed && !name_listed;
}

void PutLeftoversInOrder(PublishSession& session, const PublishPlan& plan, CheckLines& lines,
                         WaitDisplay& display) {
  std::set<std::string> put_back;
  // Files first, then signatures, each FILE.sig going back with its file.
  for (const bool signatures : {false, true}) {
    for (const RemoteName& leftover : plan.leftovers) {
      const std::string original = AsideOriginal(leftover.name);
      // Partial uploads have no original and wait for the last loop. "a.rpt.versao-prev.sig"
      // stands for "a.rpt" and is handled in the first pass, "a.rpt.sig.versao-prev.sig" in the
      // second.
      if (original.empty() || EndsWith(original, ".sig") != signatures) continue;
      session.EnterExisting(leftover.folder);
      const std::string path = leftover.folder + original;
      AsideFacts facts;
      facts.name_free = session.Ftp().Size(original) < 0;
      bool back = facts.name_free;
      if (signatures) {
        // Cutting the four characters of ".sig" turns the signature's path into its file's.
        back = back || put_back.count(path.substr(0, path.size() - 4)) != 0;
      } else {
        const auto listed = plan.listed.find(path);
        if (listed != plan.listed.end()) facts.entry = listed->second;
        // Telling the two apart can take two downloads, so it is done only when the name is taken
        // and an entry exists to compare with.
        if (!facts.name_free && facts.entry) {
          Digest(session, leftover.name, facts.entry->size, display, facts.aside_size,
                 facts.aside_sha256);
          Digest(session, original, facts.entry->size, display, facts.name_size, facts.name_sha256);
        }
        back = AsideGoesBack(facts);
      }
      if (!back) {
        session.Uploader().Delete(leftover.name);
        lines.Ok("removed " + Quoted(leftover.Path()) + ", left by an earlier publish");
        continue;
      }
      // The name is freed just before the rename. If the run is cut off between the two, the aside
      // still holds the old file, and a later run finds the name free and puts it back.
      if (!facts.name_free) session.Uploader().Delete(original);
      session.Uploader().Rename(leftover.name, original);
      put_back.insert(path);
      lines.Ok("put back " + Quoted(path) + ", left aside by an earlier publish" +
               (facts.name_free ? std::string()
                                : " that was cut off: the live manifest names its bytes, not "
                                  "those that publish had put under the name"));
    }
  }
  for (const RemoteName& leftover : plan.leftovers) {
    if (!AsideOriginal(leftover.name).empty()) continue;
    session.EnterExisting(leftover.folder);
    session.Uploader().Delete(leftover.name);
    lines.Ok("removed " + Quoted(leftover.Path()) + ", left by an earlier publish");
  }
}

}  // namespace versao
