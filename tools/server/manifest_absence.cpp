/*
 * Sorts a refusal text by the phrases in its lower-cased copy: a word of access outweighs a phrase
 * of absence, and a text with neither gives false, so that doubt never counts as absence.
 */
#include "tools/server/manifest_absence.h"

#include "platform/text.h"

namespace versao {

bool PlainlyAbsent(const std::string& reply_text) {
  const std::string text = AsciiLower(reply_text);
  const auto says = [&text](const char* words) { return text.find(words) != std::string::npos; };
  // "File unavailable (e.g., file not found, no access)" is both.
  for (const char* access : {"denied", "permission", "access", "unavailable", "not allowed"}) {
    if (says(access)) return false;
  }
  for (const char* absent : {"no such file", "not found", "does not exist", "doesn't exist",
                             "cannot find", "can't find", "could not find"}) {
    if (says(absent)) return true;
  }
  return false;
}

}  // namespace versao
