// SHA-256 from the system's cryptography (OpenSSL's libcrypto, Windows CNG),
// fed incrementally: a file in blocks, a download as its bytes arrive.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace versao {

inline constexpr std::size_t kSha256Bytes = 32;

class Sha256 {
 public:
  // Throws ECryptoError when the system cannot start a hash.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Adds bytes to the message. Throws ECryptoError when the system fails.
  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The kSha256Bytes digest of everything added. It ends the hash: Update or
  // Finish afterwards (or on an object moved from) throws EInvalidOperation.
  // Throws ECryptoError when the system fails.
  Bytes Finish();

 private:
  // The system's hash object and what is done with it, in posix/ and win32/.
  struct State;
  struct StateDelete {
    void operator()(State* state) const;
  };
  static State* SystemStart();
  static void SystemUpdate(State& state, const void* data, std::size_t size);
  static Bytes SystemFinish(State& state);

  State& Live();

  std::unique_ptr<State, StateDelete> state_;
};

class ReadOnlyFile;

// The digest of `bytes`, in one call.
Bytes Sha256Of(std::string_view bytes);

// The SHA-256 of the file's bytes, read in blocks from the start to the size
// it had when opened; nothing when it cannot be opened as a regular file or
// read to that size. A name inside the installation folder matches without
// regard to case, as ReadOnlyFile does. Throws ECryptoError when the system's
// hash fails.
std::optional<Bytes> Sha256OfFile(const std::string& path);
// The same for a file the caller opened, to tell a failed open apart.
std::optional<Bytes> Sha256OfFile(ReadOnlyFile& file);

// The bytes as lower-case hex digits, two per byte: 64 for a digest.
std::string Sha256Hex(const Bytes& digest);

// The digest written as exactly 64 lower-case hex digits, as a release
// manifest writes it; nothing for any other text.
std::optional<Bytes> ParseSha256Hex(std::string_view text);

}  // namespace versao
