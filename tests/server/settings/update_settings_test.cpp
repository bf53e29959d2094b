/*
 * Feeds whole settings files, as text, to ReadUpdateSettings and checks both halves of the
 * reading: the values taken and the problems found. Most cases start from GoodFile and change one
 * piece through Replace, so a result can be traced to that change. The month passed in decides
 * which password counts as needed, and blocks_update separates a problem that stops the update
 * from one that is only reported. Messages are compared word for word, so a change of wording in
 * the reader must be made here too. The last test goes through LoadUpdateSettings, which throws
 * instead.
 */
#include "server/settings/update_settings.h"

#include <gtest/gtest.h>

#include "platform/failures.h"
#include "platform/secret.h"
#include "support/temp_folder.h"

namespace versao {
namespace {

// Only this key is of the kind SigningKey takes. The two after it, of another curve and another
// kind, are refused with the same message as text that is not base64.
const char kP256Key[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEY/IDjNO/7tWYcVtn3AlCNFuTWnXpqkhRoB+V3Pwjkhwfyjr4dZHp9qtx"
    "0hhL6XqFDyf6x5NDJ9CaGINd9CIzoA==";
const char kP384Key[] =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE0NB4AMhW5m3NgmtyEZNW1G1EX+ssUn9zypRw1PqBtgbwTWyK8ifZ1oAd2DI1"
    "xKC6TcTOvtmvHByNXElLSFWqOXjgeowEpCTnPcJd/GPXo/jDDyVswWMtDwDmG2L4I1SJ";
const char kEd25519Key[] = "MCowBQYDK2VwAyEAeL/3K9c+NDAKUfAii4myX3RgAO8VmLXhjJoNnPpphzE=";

std::string GoodFile() {
  std::string text =
      "; settings of the demo installation\n"
      "[update]\n"
      "ServerHost = ftp.exemplo.com\n"
      "ServerUserName=abcdefghij\n";
  for (int slot = 1; slot <= 8; ++slot) {
    // Each password ends in the characters that could be taken for a comment or a separator.
    text += "ServerPassword" + std::to_string(slot) + "=Senha" + std::to_string(slot) + "#;=\n";
  }
  text += "RemoteSiteFolder=exemplo.com\n";
  text += "SupportContact=Exemplo (11) 5555-5555 ou suporte@exemplo.com\n";
  text += std::string("SigningKey=") + kP256Key + "\n";
  return text;
}

// Changes the first match only. A missing `from` is recorded with ADD_FAILURE, since an ASSERT
// cannot be used in a function that returns a value; replace then throws std::out_of_range, so the
// test does not go on with an unchanged file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << "no " << from;
  return text.replace(at, from.size(), to);
}

TEST(UpdateSettings, ReadsAGoodFile) {
  const SettingsReading reading = ReadUpdateSettings(GoodFile(), "versao.ini", 3);
  // A good file may still have problems reported, as long as none of them blocks.
  for (const auto& problem : reading.problems) EXPECT_FALSE(problem.blocks_update) << problem.text;
  const UpdateSettings& settings = reading.settings;
  EXPECT_EQ(settings.ServerHost, "ftp.exemplo.com");
  // The default, since the file has no ServerPort.
  EXPECT_EQ(settings.ServerPort, 21);
  EXPECT_EQ(settings.ServerUserName, "abcdefghij");
  // Everything after the first "=", so a password may hold ";", "#" and "=".
  EXPECT_EQ(settings.ServerPasswords[2], "Senha3#;=");
  EXPECT_EQ(settings.RemoteSiteFolder, "exemplo.com");
  EXPECT_EQ(settings.SupportContact, "Exemplo (11) 5555-5555 ou suporte@exemplo.com");
  // The key is held decoded: 124 base64 characters ending in two "=" give 31 * 3 - 2 = 91 bytes.
  EXPECT_EQ(settings.SigningKey.size(), 91u);
}

TEST(UpdateSettings, QuotesKeepBlanksAndPortIsRead) {
  // The quotes themselves are dropped, but the blanks inside them stay part of the password.
  std::string text = Replace(GoodFile(), "ServerPassword3=Senha3#;=", "ServerPassword3=\" a b \"");
  text = Replace(text, "[update]\n", "[update]\nServerPort=2121\n");
  const SettingsReading reading = ReadUpdateSettings(text, "versao.ini", 3);
  EXPECT_EQ(reading.settings.ServerPasswords[2], " a b ");
  EXPECT_EQ(reading.settings.ServerPort, 2121);
}

// Each broken file names the file and the key in its first blocking problem.
TEST(UpdateSettings, BadInputsNameFileAndKey) {
  // Some rows rest on a detail. The byte \xE9 followed by a line break is not valid UTF-8, and
  // that is told ahead of the SupportContact key being repeated. Ports 0 and 65536 lie just
  // outside the range, and "21a" shows that the whole value must be a number. A pair of quotes
  // with nothing between them counts as empty.
  struct Row {
    const char* name;
    std::string contents;
    // The rows about password 3 use month 4: March and April share slot 3, so it is still the
    // password of this month.
    int month;
    std::string expected;
  } rows[] = {
      {"no section", Replace(GoodFile(), "[update]", "[other]"), 3,
       "O arquivo de configurações \"versao.ini\" não tem a seção [update]."},
      {"not utf-8", GoodFile() + "SupportContact=caf\xE9\n", 3,
       "O arquivo de configurações \"versao.ini\" não está codificado em UTF-8."},
      {"host missing", Replace(GoodFile(), "ServerHost = ftp.exemplo.com\n", ""), 3,
       "Falta a chave ServerHost no arquivo de configurações \"versao.ini\"."},
      {"host empty", Replace(GoodFile(), "ServerHost = ftp.exemplo.com", "ServerHost="), 3,
       "A chave ServerHost do arquivo de configurações \"versao.ini\" está vazia."},
      {"this month's password empty",
       Replace(GoodFile(), "ServerPassword3=Senha3#;=", "ServerPassword3= \"\""), 4,
       "A chave ServerPassword3 do arquivo de configurações \"versao.ini\" está vazia. É a senha "
       "deste mês."},
      {"port zero", Replace(GoodFile(), "[update]\n", "[update]\nServerPort=0\n"), 3,
       "A chave ServerPort do arquivo de configurações \"versao.ini\" deve ser um número de 1 a "
       "65535."},
      {"port too big", Replace(GoodFile(), "[update]\n", "[update]\nServerPort=65536\n"), 3,
       "A chave ServerPort do arquivo de configurações \"versao.ini\" deve ser um número de 1 a "
       "65535."},
      {"port text", Replace(GoodFile(), "[update]\n", "[update]\nServerPort=21a\n"), 3,
       "A chave ServerPort do arquivo de configurações \"versao.ini\" deve ser um número de 1 a "
       "65535."},
      {"user missing", Replace(GoodFile(), "ServerUserName=abcdefghij\n", ""), 3,
       "Falta a chave ServerUserName no arquivo de configurações \"versao.ini\"."},
      {"this month's password missing", Replace(GoodFile(), "ServerPassword3=Senha3#;=\n", ""), 4,
       "Falta a chave ServerPassword3 no arquivo de configurações \"versao.ini\". É a senha deste "
       "mês."},
      {"folder missing", Replace(GoodFile(), "RemoteSiteFolder=exemplo.com\n", ""), 3,
       "Falta a chave RemoteSiteFolder no arquivo de configurações \"versao.ini\"."},
      {"contact missing",
       Replace(GoodFile(), "SupportContact=Exemplo (11) 5555-5555 ou suporte@exemplo.com\n", ""), 3,
       "Falta a chave SupportContact no arquivo de configurações \"versao.ini\"."},
      {"key missing", Replace(GoodFile(), std::string("SigningKey=") + kP256Key + "\n", ""), 3,
       "Falta a chave SigningKey no arquivo de configurações \"versao.ini\"."},
      {"key not base64", Replace(GoodFile(), kP256Key, "not*base64"), 3,
       "A chave SigningKey do arquivo de configurações \"versao.ini\" não é uma chave pública "
       "ECDSA P-256 em base64."},
      {"key of another curve", Replace(GoodFile(), kP256Key, kP384Key), 3,
       "A chave SigningKey do arquivo de configurações \"versao.ini\" não é uma chave pública "
       "ECDSA P-256 em base64."},
      {"key of another kind", Replace(GoodFile(), kP256Key, kEd25519Key), 3,
       "A chave SigningKey do arquivo de configurações \"versao.ini\" não é uma chave pública "
       "ECDSA P-256 em base64."},
      {"key given twice", GoodFile() + "ServerHost=other\n", 3,
       "A chave ServerHost aparece mais de uma vez no arquivo de configurações \"versao.ini\" "
       "(linhas 3 e 16)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SettingsReading reading = ReadUpdateSettings(row.contents, "versao.ini", row.month);
    // Points into `reading.problems`, so it is valid only while `reading` lives. Problems that do
    // not block are passed over, and later blocking ones do not replace the first.
    const SettingsProblem* first = nullptr;
    for (const auto& problem : reading.problems) {
      if (problem.blocks_update && first == nullptr) first = &problem;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, row.expected);
  }
}

// A missing password of another month does not stop this month's update;
// the maker's check still hears of it.
TEST(UpdateSettings, OtherMonthsPasswordMissingDoesNotBlock) {
  // Slot 8 belongs to November, while month 3 needs slot 3.
  const std::string text = Replace(GoodFile(), "ServerPassword8=Senha8#;=\n", "");
  const SettingsReading reading = ReadUpdateSettings(text, "versao.ini", 3);
  bool reported = false;
  for (const auto& problem : reading.problems) {
    EXPECT_FALSE(problem.blocks_update) << problem.text;
    reported = reported || problem.key == "ServerPassword8";
  }
  EXPECT_TRUE(reported);
}

// A line break in a value would end an FTP command early.
TEST(UpdateSettings, ControlCharactersInValuesAreRefused) {
  // The literal is split after \x01 because "c" and "d" are hex digits, and the escape would
  // otherwise take them in as part of its number.
  const std::string text = Replace(GoodFile(), "ServerUserName=abcdefghij",
                                   "ServerUserName=ab\x01"
                                   "cd");
  const SettingsReading reading = ReadUpdateSettings(text, "versao.ini", 3);
  ASSERT_FALSE(reading.problems.empty());
  EXPECT_EQ(reading.problems[0].key, "ServerUserName");
}

// An unknown key is named as written, but "versao-tool check" prints the
// text to a terminal: an escape sequence or a NUL from the file must not get
// there (found by the settings fuzzer).
TEST(UpdateSettings, UnknownKeyIsNamedWithoutControlCharacters) {
  // The length 19 is needed because the key holds a NUL, at which a plain C string would end. It
  // counts every byte up to and including the line break, so it must change with the text.
  const std::string text = GoodFile() + std::string("Server\x1b[2J\0Host\x7f=x\n", 19);
  const SettingsReading reading = ReadUpdateSettings(text, "versao.ini", 3);
  const SettingsProblem* unknown = nullptr;
  for (const SettingsProblem& problem : reading.problems) {
    // The problem is found by a word of its message rather than by its key.
    if (problem.text.find("desconhecida") != std::string::npos) unknown = &problem;
  }
  ASSERT_NE(unknown, nullptr);
  EXPECT_FALSE(unknown->blocks_update);
  // ESC, NUL and DEL each become one "?", while the printable "[2J" stays as written.
  EXPECT_EQ(unknown->text,
            "A linha 16 do arquivo de configurações \"versao.ini\" tem a chave desconhecida "
            "Server?[2J?Host?.");
}

// No text about the file ever carries a password.
TEST(UpdateSettings, ProblemsNeverShowAPassword) {
  // Three slots are spoiled in different ways, to reach different messages: a control character in
  // slot 3, a "dpapi:" value in slot 1 and a second line for slot 2. The search for "Senha" covers
  // the passwords left as they were.
  std::string text = Replace(GoodFile(), "ServerPassword3=Senha3#;=", "ServerPassword3=Sec\x02ret");
  text = Replace(text, "ServerPassword1=Senha1#;=", "ServerPassword1=dpapi:Zm9v");
  text += "ServerPassword2=Dup\n";
  // Runs through all months because the message about a password can differ when it is the one for
  // the current month.
  for (int month = 1; month <= 12; ++month) {
    for (const auto& problem : ReadUpdateSettings(text, "versao.ini", month).problems) {
      for (const char* secret : {"Sec", "Zm9v", "Dup", "Senha"}) {
        EXPECT_EQ(problem.text.find(secret), std::string::npos) << problem.text;
      }
    }
  }
}

TEST(UpdateSettings, LoadFailsWithFileNamedWhenMissing) {
  testing::TempFolder folder;
  // The folder is new and the file is not created in it, so the path is sure to be missing.
  const std::string path = folder / "versao.ini";
  try {
    LoadUpdateSettings(path, 3);
    // Reached only when nothing was thrown. An exception of another type is not caught below and
    // fails the test as well.
    FAIL() << "loaded a missing file";
  } catch (const ESettingsError& failure) {
    EXPECT_EQ(failure.Message(), "O arquivo de configurações \"" + path + "\" não foi encontrado.");
  }
}

}  // namespace
}  // namespace versao
