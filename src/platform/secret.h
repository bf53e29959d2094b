// Passwords at rest. On Windows a stored value "dpapi:BASE64" is a DPAPI
// machine-scope blob; elsewhere only clear values exist.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace versao {

inline constexpr const char* kProtectedPrefix = "dpapi:";

// The clear password of a stored value, or nothing when it cannot be
// unprotected (bad base64, a blob of another machine, no DPAPI here).
std::optional<std::string> UnprotectPassword(const std::string& stored);

// The stored form of a clear password ("dpapi:..."), or nothing where
// passwords cannot be protected.
std::optional<std::string> ProtectPassword(const std::string& clear);

// Whether this platform protects passwords (clear ones then draw a warning).
bool PasswordsCanBeProtected();

// True when the file may be read by users other than its owner (POSIX group
// or other read bits); always false where that is not how access works.
bool ReadableByOthers(const std::string& path);

// Overwrites the text's bytes before it is released.
void WipeSecret(std::string& text);
// Keeps the process's memory, which holds the month's password, out of core
// dumps and away from other processes of the same user that would read it
// (Linux); nothing to do where no such dumps are written.
void KeepSecretsOutOfCoreDumps();

// Overwrites a buffer that held a secret.
void WipeBytes(void* bytes, std::size_t size);

}  // namespace versao
