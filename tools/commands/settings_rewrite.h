// Rewriting the passwords of a settings file in place, line by line.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace versao {

struct RewrittenSettings {
  std::string contents;
  int protected_count = 0;  // passwords that were clear and now are not
};

// The settings text with each clear ServerPassword1..8 value of the [update]
// section replaced by `protect(value)`. Lines are read as the updater reads
// them (keys without regard to case, values trimmed, double quotes removed);
// everything else stays byte for byte: comments, order, blanks, line endings,
// a byte order mark. Throws Exception when `protect` gives nothing.
RewrittenSettings ProtectClearPasswords(
    const std::string& contents,
    const std::function<std::optional<std::string>(const std::string&)>& protect);

}  // namespace versao
