/*
 * Accepts a key only when its base type is EC and its group name maps to the prime256v1
 * identifier.
 */
#include "platform/posix/openssl_key.h"

#include <openssl/objects.h>

namespace versao {

bool IsP256Key(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  return OBJ_sn2nid(group) == NID_X9_62_prime256v1;
}

}  // namespace versao
