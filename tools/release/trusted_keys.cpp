#include "tools/release/trusted_keys.h"

#include <algorithm>

#include "platform/base64.h"

namespace versao {

std::vector<std::string> NamedKeysAfter(const std::optional<ReleaseManifest>& previous,
                                        const Bytes& signing_key) {
  if (previous && !previous->keys.empty()) return previous->keys;
  return {Base64Encode(signing_key)};
}

std::vector<Bytes> KeysTrustedAfter(const std::optional<ReleaseManifest>& previous,
                                    const Bytes& signing_key, const Bytes& recovery_key) {
  std::vector<Bytes> keys;
  for (const std::string& text : NamedKeysAfter(previous, signing_key)) {
    if (std::optional<Bytes> der = Base64Decode(text)) keys.push_back(std::move(*der));
  }
  if (!recovery_key.empty()) keys.push_back(recovery_key);
  return keys;
}

bool IsOneOf(const Bytes& key, const std::vector<Bytes>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace versao
