/*
 * Copies a settings text to the result line by line, swapping in a new value only where a clear
 * password stands. A raw copy of each line supplies the bytes that are kept, and a trimmed copy
 * serves to recognise comments and section headers. The section state carries over from line to
 * line, so a password key counts only after an [update] header and before the next one.
 */
#include "tools/commands/settings_rewrite.h"

#include "platform/failures.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace versao {

namespace {

const char kBom[] = "\xEF\xBB\xBF";

// Exactly one digit may follow the stem: ServerPassword8 has 15 characters and matches,
// ServerPassword10 has 16 and does not.
bool IsPasswordKey(std::string_view key) {
  const std::string lower = AsciiLower(key);
  const std::string stem = "serverpassword";
  return lower.size() == stem.size() + 1 && lower.compare(0, stem.size(), stem) == 0 &&
         lower.back() >= '1' && lower.back() <= '8';
}

}  // namespace

RewrittenSettings ProtectClearPasswords(
    const std::string& contents,
    const std::function<std::optional<std::string>(const std::string&)>& protect) {
  RewrittenSettings result;
  size_t start = contents.rfind(kBom, 0) == 0 ? sizeof kBom - 1 : 0;
  result.contents = contents.substr(0, start);
  bool in_section = false;
  // The last line sets start to size + 1, which ends the loop. A text ending in a newline gets one
  // more pass with an empty line, which adds nothing.
  while (start <= contents.size()) {
    size_t end = contents.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = contents.size();
    std::string raw = contents.substr(start, end - start);
    const std::string line_end = last ? "" : "\n";
    start = end + 1;

    std::string line(TrimBlanks(raw));
    std::string replacement = raw;
    if (!line.empty() && line[0] != ';' && line[0] != '#') {
      if (line.front() == '[' && line.back() == ']') {
        in_section =
            AsciiLower(TrimBlanks(std::string_view(line).substr(1, line.size() - 2))) == "update";
      } else if (in_section) {
        const size_t equals = raw.find('=');
        if (equals != std::string::npos &&
            IsPasswordKey(TrimBlanks(std::string_view(raw).substr(0, equals)))) {
          std::string value(TrimBlanks(std::string_view(raw).substr(equals + 1)));
          if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value.pop_back();
            value.erase(0, 1);
          }
          // Values already carrying the prefix are skipped, so a second run does not protect them
          // twice.
          if (!value.empty() && value.rfind(kProtectedPrefix, 0) != 0) {
            auto stored = protect(value);
            WipeSecret(value);
            if (!stored) throw Exception("the system cannot protect the passwords");
            // The CR of a CR LF line stays, so the file keeps its line endings.
            const bool had_cr = !raw.empty() && raw.back() == '\r';
            // The blanks after the equals sign are kept, and the quotes go with the old value: Key
            // = "abc" becomes Key = followed by the stored form.
            size_t value_start = equals + 1;
            while (value_start < raw.size() &&
                   (raw[value_start] == ' ' || raw[value_start] == '\t')) {
              ++value_start;
            }
            replacement = raw.substr(0, value_start) + *stored + (had_cr ? "\r" : "");
            ++result.protected_count;
          }
          WipeSecret(value);
        }
      }
    }
    result.contents += replacement + line_end;
    // Password lines held clear text in each of these copies.
    WipeSecret(replacement);
    WipeSecret(line);
    WipeSecret(raw);
  }
  return result;
}

}  // namespace versao
