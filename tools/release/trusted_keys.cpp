/*
 * Gathers keys from several sources into the lists that say which ones may verify a manifest.
 * Named keys stay base64 text until a list is built; text that does not decode is dropped without
 * an error, so a list can be shorter than its source. Duplicates are kept, which a membership test
 * does not mind.
 */
#include "tools/release/trusted_keys.h"

#include <algorithm>

#include "platform/base64.h"

namespace versao {

std::vector<std::string> NamedKeysAfter(const std::optional<ReleaseManifest>& previous,
                                        const Bytes& signing_key) {
  // Key lines replace the signing key, they do not join it: once a release names keys, the signing
  // key counts only if listed.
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

std::vector<Bytes> KeysVouchedFor(const Bytes& signing_key, const Bytes& recovery_key,
                                  const std::vector<std::string>& recorded,
                                  const Bytes& publishing_key, const std::vector<Bytes>& trusted) {
  std::vector<Bytes> keys = {signing_key, publishing_key};
  if (!recovery_key.empty()) keys.insert(keys.end(), recovery_key);
  for (const std::string& text : recorded) {
    if (std::optional<Bytes> der = Base64Decode(text)) keys.push_back(std::move(*der));
  }
  keys.insert(keys.end(), trusted.begin(), trusted.end());
  return keys;
}

bool IsOneOf(const Bytes& key, const std::vector<Bytes>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace versao
