#include "platform/secret.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <wincrypt.h>

#include <vector>

#include "platform/base64.h"

namespace versao {

namespace {

void Wipe(std::vector<std::uint8_t>& bytes) {
  SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

// DPAPI hands its output back in memory that LocalFree releases; it is
// cleared first, as it holds the password or its protected form.
void Release(DATA_BLOB& blob) {
  if (blob.pbData == nullptr) return;
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  blob.pbData = nullptr;
}

}  // namespace

std::optional<std::string> UnprotectPassword(const std::string& stored) {
  const std::string prefix = kProtectedPrefix;
  if (stored.compare(0, prefix.size(), prefix) != 0) return stored;
  auto blob = Base64Decode(stored.substr(prefix.size()));
  if (!blob || blob->empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
  DATA_BLOB out{0, nullptr};
  // Machine scope: any account of this computer may open it, no other
  // computer can. No prompt: the updater has no one to ask.
  const BOOL opened =
      CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  Wipe(*blob);
  if (!opened) return std::nullopt;
  std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
  Release(out);
  return clear;
}

std::optional<std::string> ProtectPassword(const std::string& clear) {
  std::vector<std::uint8_t> bytes(clear.begin(), clear.end());
  // An empty password still needs a buffer: Wine's DPAPI refuses a null one.
  std::uint8_t nothing = 0;
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), bytes.empty() ? &nothing : bytes.data()};
  DATA_BLOB out{0, nullptr};
  const BOOL made = CryptProtectData(&in, L"versao", nullptr, nullptr, nullptr,
                                     CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out);
  Wipe(bytes);
  if (!made) return std::nullopt;
  std::vector<std::uint8_t> blob(out.pbData, out.pbData + out.cbData);
  Release(out);
  return std::string(kProtectedPrefix) + Base64Encode(blob);
}

bool PasswordsCanBeProtected() {
  return true;
}

// Access on Windows goes by the folder's and file's ACLs, which the installer
// sets; there are no group or other read bits to look at.
bool ReadableByOthers(const std::string&) {
  return false;
}

// Windows writes no core files of its own; crash dumps are the user's choice.
void KeepSecretsOutOfCoreDumps() {}

}  // namespace versao
