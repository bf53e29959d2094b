// Settings files for the tool's tests.
#pragma once

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "tool/fixture_keys.h"

namespace versao::testing {

struct SettingsFile {
  std::string host = "127.0.0.1";
  int port = 21;
  std::string user = "abcdefghij";
  // Each holds characters a careless reader would take for a comment.
  std::array<std::string, 8> passwords = {"Senhaa01;", "Senhab02#", "Senhac03=", "Senhad04!",
                                          "Senhae05;", "Senhaf06#", "Senhag07=", "Senhah08!"};
  std::string folder = "exemplo.com";
  std::string signing_key = kSigningKey;

  void SamePasswordEverywhere(const std::string& password) { passwords.fill(password); }

  std::string Text(const std::string& line_end = "\n") const {
    std::string text = "; settings of a test installation" + line_end + "[update]" + line_end;
    text += "ServerHost=" + host + line_end;
    text += "ServerPort=" + std::to_string(port) + line_end;
    text += "ServerUserName=" + user + line_end;
    for (int slot = 1; slot <= 8; ++slot) {
      text += "ServerPassword" + std::to_string(slot) + "=" + passwords[slot - 1] + line_end;
    }
    text += "RemoteSiteFolder=" + folder + line_end;
    text += "SupportContact=Exemplo (11) 5555-5555 ou suporte@exemplo.com" + line_end;
    text += "SigningKey=" + signing_key + line_end;
    return text;
  }
};

// `text` with the first `from` replaced by `to`.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

// Fails the test when the output shows any of the passwords.
inline void ExpectNoPassword(const std::string& output, const SettingsFile& settings) {
  for (const std::string& password : settings.passwords) {
    EXPECT_EQ(output.find(password), std::string::npos) << "shows a password: " << output;
  }
}

}  // namespace versao::testing
