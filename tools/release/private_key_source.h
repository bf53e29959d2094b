// Where publish and resign take the maker's private key (KEYFILE) from, so
// that CI can hand it over without leaving it in a file: "-" is standard
// input, "/dev/fd/N" that descriptor (a pipe is fine), env:VERSAO_SIGNING_KEY
// the PEM text held in that environment variable; anything else is a file,
// which group and others must not be able to read.
#pragma once

#include <string>

#include "tools/support/command_support.h"

namespace versao {

inline constexpr char kKeyFromStandardInput[] = "-";
inline constexpr char kKeyVariable[] = "VERSAO_SIGNING_KEY";
inline constexpr char kKeyFromVariable[] = "env:VERSAO_SIGNING_KEY";

// The key text into `out`; empty when it was read, else why not.
std::string ReadPrivateKey(const std::string& source, SecretText& out);

// False for "-", a descriptor and the variable: no folder holds such a key.
bool KeyIsAFile(const std::string& source);

// The whole of standard input, for "-".
bool ReadStandardInput(std::string& out);

}  // namespace versao
