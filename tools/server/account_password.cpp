/*
 * Takes the password from the environment first and turns to the terminal only without one, so
 * scripted runs meet no prompt.
 */
#include "tools/server/account_password.h"

#include "platform/secret.h"
#include "platform/terminal.h"

namespace versao {

std::optional<std::string> AccountPassword(const std::string& user, const std::string& host) {
  if (std::optional<std::string> password = EnvironmentVariable("VERSAO_FTP_PASSWORD")) {
    return password;
  }
  return ReadPasswordFromTerminal("Password for " + user + "@" + host + ": ");
}

}  // namespace versao
