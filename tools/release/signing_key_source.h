// Where the maker's commands take the SigningKey from: a settings file or
// the base64 value itself.
#pragma once

#include <optional>
#include <string>

#include "platform/signature.h"

namespace versao {

// The SigningKey of a settings file, or nothing with the reason in `why`.
// Only this key matters here; the file's other problems are left to "check".
std::optional<Bytes> KeyFromSettings(const std::string& path, std::string& why);

// A SigningKey given as its base64 value ("SigningKey=" in front allowed),
// when it is one that every updater takes.
std::optional<Bytes> KeyFromText(std::string text);

}  // namespace versao
