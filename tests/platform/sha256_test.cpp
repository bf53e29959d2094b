#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/failures.h"
#include "platform/scratch_folder.h"

namespace versao {
namespace {

// The test vectors of FIPS 180-2 (also in RFC 6234), and the empty message.
// The 56-byte message pushes the padding into a second block.
struct Vector {
  const char* name;
  std::string message;
  const char* sha256;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// The digest of `message` fed in pieces whose sizes go round `pieces`, so
// that pieces end inside, at and across the 64-byte blocks of the hash.
Bytes FedInPieces(const std::string& message, std::initializer_list<std::size_t> pieces) {
  Sha256 hash;
  std::size_t at = 0;
  for (auto next = pieces.begin(); at < message.size();) {
    const std::size_t size = std::min(*next, message.size() - at);
    hash.Update(message.data() + at, size);
    at += size;
    if (++next == pieces.end()) next = pieces.begin();
  }
  return hash.Finish();
}

TEST(Sha256, TestVectorsWholeAndInUnevenPieces) {
  for (const Vector& row : kVectors) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Sha256Hex(Sha256Of(row.message)), row.sha256);
    EXPECT_EQ(Sha256Hex(FedInPieces(row.message, {1, 63, 0, 64, 65, 3, 4099})), row.sha256);
    EXPECT_EQ(ParseSha256Hex(row.sha256), Sha256Of(row.message));
  }
}

// The form a manifest writes, and nothing near it.
TEST(Sha256, ParsesOnlySixtyFourLowerCaseHexDigits) {
  const std::string good = kVectors[1].sha256;
  const auto changed = [&](std::size_t at, char c) {
    std::string text = good;
    text[at] = c;
    return text;
  };
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"upper case", changed(0, 'B')},        {"not a hex digit", changed(0, 'g')},
      {"blank at the end", changed(63, ' ')}, {"one digit short", good.substr(1)},
      {"one digit more", good + "0"},         {"empty", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(ParseSha256Hex(row.text).has_value());
  }
}

// A hash in progress moves with its state; what is left behind, like a
// finished hash, refuses to go on rather than give a digest of nothing.
TEST(Sha256, FinishEndsTheHashAndAMoveCarriesIt) {
  Sha256 hash;
  hash.Update("ab");
  Sha256 moved = std::move(hash);
  moved.Update(std::string_view("c"));
  EXPECT_EQ(Sha256Hex(moved.Finish()), kVectors[1].sha256);
  EXPECT_THROW(moved.Update("more"), EInvalidOperation);
  EXPECT_THROW(moved.Finish(), EInvalidOperation);
  EXPECT_THROW(hash.Finish(), EInvalidOperation);
}

// A file's digest is that of its bytes: empty, exactly one read block, and
// several with a short one at the end; its name matches without regard to
// case, as the signature check needs.
TEST(Sha256, FileDigestIsTheDigestOfItsBytes) {
  testing::ScratchFolder folder;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{65536}, std::size_t{3 * 65536 + 1234}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) % 256);
    folder.Write("kestrunen.exe", bytes);
    EXPECT_EQ(Sha256OfFile(folder / "kestrunen.exe"), Sha256Of(bytes));
    EXPECT_EQ(Sha256OfFile(folder / "KESTRUNEN.EXE"), Sha256Of(bytes));
  }
  folder.MakeFolder("report");
  EXPECT_FALSE(Sha256OfFile(folder / "missing.exe").has_value());
  EXPECT_FALSE(Sha256OfFile(folder / "report").has_value());
}

}  // namespace
}  // namespace versao
