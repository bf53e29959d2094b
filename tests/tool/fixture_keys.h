// A P-256 key made once with openssl for these tests only, in the forms
// openssl writes it, with its public key and a signature it made.
#pragma once

namespace versao::testing {

// openssl ecparam -name prime256v1 -genkey
inline constexpr const char kSec1KeyPem[] =
    "-----BEGIN EC PARAMETERS-----\n"
    "BggqhkjOPQMBBw==\n"
    "-----END EC PARAMETERS-----\n"
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIKy7FfCrLI/FhaVJ3+8kgfSKsoZ5ax/STwY/5FFkze6VoAoGCCqGSM49\n"
    "AwEHoUQDQgAEXXfjEL5t0Re5W9ydfqvO6v4WLUJsLvolkhxedtFiwiZqhahglr4j\n"
    "HYksb55Ka597qLd0n5XSRxOTNufxnQe7Sg==\n"
    "-----END EC PRIVATE KEY-----\n";

// openssl pkey -in sec1.pem
inline constexpr const char kPkcs8KeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgrLsV8Kssj8WFpUnf\n"
    "7ySB9IqyhnlrH9JPBj/kUWTN7pWhRANCAARdd+MQvm3RF7lb3J1+q87q/hYtQmwu\n"
    "+iWSHF520WLCJmqFqGCWviMdiSxvnkprn3uot3SfldJHE5M25/GdB7tK\n"
    "-----END PRIVATE KEY-----\n";

// openssl ec -in sec1.pem -no_public: the public point left out.
inline constexpr const char kSec1KeyWithoutPointPem[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MDECAQEEIKy7FfCrLI/FhaVJ3+8kgfSKsoZ5ax/STwY/5FFkze6VoAoGCCqGSM49\n"
    "AwEH\n"
    "-----END EC PRIVATE KEY-----\n";

// openssl pkey -pubout -outform DER | base64 -w0
inline constexpr const char kSigningKey[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEXXfjEL5t0Re5W9ydfqvO6v4WLUJsLvolkhxedtFiwiZqhahglr4jHYks"
    "b55Ka597qLd0n5XSRxOTNufxnQe7Sg==";

// The same public key in forms that some crypto libraries take and the
// updater does not: openssl ec -pubout -outform DER -conv_form compressed,
// and -param_enc explicit.
inline constexpr const char kCompressedSigningKey[] =
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACXXfjEL5t0Re5W9ydfqvO6v4WLUJsLvolkhxedtFiwiY=";
inline constexpr const char kExplicitCurveSigningKey[] =
    "MIIBSzCCAQMGByqGSM49AgEwgfcCAQEwLAYHKoZIzj0BAQIhAP////8AAAABAAAAAAAAAAAAAAAA//////////////"
    "//MFsEIP////8AAAABAAAAAAAAAAAAAAAA///////////////8BCBaxjXYqjqT57PrvVV2mIa8ZR0GsMxTsPY7zjw+J9J"
    "gSwMVAMSdNgiG5wSTamZ44ROdJreBn36QBEEEaxfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n"
    "60p8D54WK84zV2sxXs7LtkBoN79R9QIhAP////8AAAAA//////////+85vqtpxeehPO5ysL8YyVRAgEBA0IABF134xC+bd"
    "EXuVvcnX6rzur+Fi1CbC76JZIcXnbRYsImaoWoYJa+Ix2JLG+eSmufe6i3dJ+V0kcTkzbn8Z0Hu0o=";

// openssl dgst -sha256 -sign p8.pem of kSignedText.
inline constexpr const char kSignedText[] = "Versao release bytes\n";
inline constexpr const char kOpensslSignature[] =
    "MEQCIBaeKtADDr8SDHCo1O7Fa26z1OqyxVDVonlD0F1u8xSqAiAqRAGnrrJwpw+x6plP7hxSAWciBpBaUhaLHb2AhA7iwQ"
    "==";

// openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384
inline constexpr const char kP384KeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDDaF3Z1EDCxb2piiNWJ\n"
    "EYSy0dyvUBb/qfBLhFj8Q8IM8FGyJV4P0vkwX3sEfNbtv1ihZANiAATTv/fJJlel\n"
    "UoguNzD2rSWbiVMRKh5+zXq3ELB1qDz8peElwCgfyQnB3ODlND5bTPmMrmTqpD5z\n"
    "nnOuMbfhGXsM9grCF1vFaJ9VD8JU6dvw5MsjZ9OtsWraraR0xbAcDRA=\n"
    "-----END PRIVATE KEY-----\n";

// openssl pkey -aes128 of a P-256 key.
inline constexpr const char kEncryptedKeyPem[] =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAgD4xcKIZcpNAICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEAQIEEEJqeI3Ye/qUdJSZE2xT23UEgZCF\n"
    "WjTNIk5GUXw6rEVSEtwZwxwgvTWL0NwcaVOXuhzuNCCRz8kdNytFdQv6E18aFV2M\n"
    "qy8V4PiyFBIx66AVuD///jHl1cyFzlZgYWez4kpUoqxnsoiRxwv8sha625Kfi98K\n"
    "shiBXDVBMEmavU23zcX04UYriOzasITxzh3+Pt7B1zOBblvr+7xJhqJd4E6fvkc=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

}  // namespace versao::testing
