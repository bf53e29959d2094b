// Public keys for tests of what names them (manifest and state lines):
// openssl pkey -pubout -outform DER | base64 -w0, of two P-256 keys.
#pragma once

#include <string>

namespace versao::testing {

inline const std::string kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEY/IDjNO/7tWYcVtn3AlCNFuTWnXpqkhRoB+V3Pwjkhwfyjr4dZHp9qtx"
    "0hhL6XqFDyf6x5NDJ9CaGINd9CIzoA==";
inline const std::string kOtherKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEXXfjEL5t0Re5W9ydfqvO6v4WLUJsLvolkhxedtFiwiZqhahglr4jHYks"
    "b55Ka597qLd0n5XSRxOTNufxnQe7Sg==";

}  // namespace versao::testing
