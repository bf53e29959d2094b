/*
 * Reads the private key from the place KEYFILE names into the caller's SecretText, and answers
 * with an error text that is empty on success. ReadPrivateKey tries standard input, the
 * environment variable and a descriptor in turn, and takes anything else as a file path.
 * KeyIsAFile makes the same distinctions, so a new kind of source has to be added to both.
 */
#include "tools/release/private_key_source.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/files.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace versao {

namespace {

// A descriptor the caller opened: not a regular file, and its mode says
// nothing about who else reads the pipe behind it.
bool IsDescriptorPath(const std::string& source) {
  const std::string prefix = "/dev/fd/";
  // "/dev/fd/63" is a descriptor; "/dev/fd/" alone and "/dev/fd/6x" count as ordinary file paths.
  if (!StartsWith(source, prefix) || source.size() == prefix.size()) return false;
  return source.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

bool ReadStream(std::istream& in, std::string& out) {
  // Stream buffer iterators keep white space and line ends, which `>>` would drop. An empty stream
  // still returns true, so callers that need a key test for empty text themselves.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

bool KeyIsAFile(const std::string& source) {
  return source != kKeyFromStandardInput && source != kKeyFromVariable && !IsDescriptorPath(source);
}

bool ReadStandardInput(std::string& out) {
  return ReadStream(std::cin, out);
}

std::string ReadPrivateKey(const std::string& source, SecretText& out) {
  if (source == kKeyFromStandardInput) {
    if (!ReadStandardInput(out.text) || out.text.empty()) {
      return "no key came on standard input (KEYFILE \"-\")";
    }
    return std::string();
  }
  if (source == kKeyFromVariable) {
    const char* value = std::getenv(kKeyVariable);
    // A variable set to nothing is treated like one that is not set.
    if (value == nullptr || *value == '\0') {
      return std::string("KEYFILE ") + kKeyFromVariable + " names the environment variable " +
             kKeyVariable + ", which is not set";
    }
    out.text = value;
    return std::string();
  }
  if (IsDescriptorPath(source)) {
    std::ifstream in(PathFromUtf8(source), std::ios::binary);
    if (!in || !ReadStream(in, out.text) || out.text.empty()) {
      return "cannot read the key from " + Quoted(source);
    }
    return std::string();
  }
  if (!PathExists(source) || !ReadWholeFile(source, out.text)) {
    return "cannot read the key file " + Quoted(source);
  }
  // A private key others can read is a key others may sign with.
  if (ReadableByOthers(source)) {
    // The key is already in memory when the permission test refuses it, so it is wiped before the
    // error goes back.
    WipeSecret(out.text);
    return "the key file " + Quoted(source) +
           " may be read by other users (group or others have read permission): "
           "make it readable by its owner only (chmod 600)";
  }
  return std::string();
}

}  // namespace versao
