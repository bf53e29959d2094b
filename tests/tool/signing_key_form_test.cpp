// One SigningKey form on every build: the same key in another encoding is
// refused here exactly as on the other system, and the tool says how to make
// the accepted one.
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/signature.h"
#include "support/temp_folder.h"
#include "tool/fixture_keys.h"
#include "tool/run_program.h"
#include "tool/settings_files.h"

namespace versao {
namespace {

using testing::ProgramRun;
using testing::RunTool;
using testing::SettingsFile;
using testing::TempFolder;

Bytes FromBase64(const char* text) {
  return Base64Decode(text).value();
}

// The canonical key with its outer length in the long form: the same key
// for a lenient BER reader.
Bytes WithLongOuterLength() {
  Bytes key = FromBase64(testing::kSigningKey);
  key.insert(key.begin() + 1, 0x81);
  return key;
}

TEST(SigningKeyForm, OnlyTheNamedCurveUncompressedDerFormIsAKey) {
  struct Row {
    const char* name;
    Bytes spki;
    bool accepted;
  } rows[] = {
      {"named curve, uncompressed", FromBase64(testing::kSigningKey), true},
      {"compressed point", FromBase64(testing::kCompressedSigningKey), false},
      {"explicit curve parameters", FromBase64(testing::kExplicitCurveSigningKey), false},
      {"long length form", WithLongOuterLength(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsP256PublicKey(row.spki), row.accepted);
  }
}

// check and verify name the problem and the command that makes the right form.
TEST(SigningKeyForm, CheckAndVerifyRefuseOtherFormsWithAdvice) {
  TempFolder folder;
  folder.Write("kestrunen.exe", testing::kSignedText);
  const Bytes signature = FromBase64(testing::kOpensslSignature);
  folder.Write("kestrunen.exe.sig", std::string(signature.begin(), signature.end()));
  for (const char* key : {testing::kCompressedSigningKey, testing::kExplicitCurveSigningKey}) {
    SCOPED_TRACE(key);
    SettingsFile settings;
    settings.signing_key = key;
    folder.Write("versao.ini", settings.Text());
    ProgramRun run = RunTool({"check", folder / "versao.ini"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("A chave SigningKey"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("hint: the SigningKey must be the 91-byte DER public key"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("openssl pkey -in maker-key.pem -pubout -outform DER"),
              std::string::npos)
        << run.out;

    // A key given in the wrong form is a wrong argument; one in the
    // settings, a settings problem.
    for (const auto& [given, code] : {std::pair<std::string, int>(key, 2),
                                      std::pair<std::string, int>(folder / "versao.ini", 3)}) {
      run = RunTool({"verify", given, folder / "kestrunen.exe"});
      EXPECT_EQ(run.exit_code, code) << run.Both();
      EXPECT_NE(run.err.find("-pubout -outform DER"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace versao
