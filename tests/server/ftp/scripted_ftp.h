// A client pointed at a fresh scripted server, with its work events recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failures.h"
#include "server/ftp/id_ftp.h"
#include "support/ftp_script_server.h"

namespace versao::testing {

inline constexpr const char* kUser = "kestrunefx";
inline constexpr const char* kPassword = "Abcde12!";

struct ScriptedFtp {
  ScriptedFtp() : ScriptedFtp(std::vector<FtpRule>()) {}
  ScriptedFtp(std::initializer_list<FtpRule> rules) : ScriptedFtp(std::vector<FtpRule>(rules)) {}
  // A table row's rules.
  static std::unique_ptr<ScriptedFtp> With(const std::vector<FtpRule>& rules) {
    return std::unique_ptr<ScriptedFtp>(new ScriptedFtp(rules));
  }

  FtpScriptServer server;  // declared first: outlives the client
  // Reset it to close the connection as destroying the client does.
  std::optional<TIdFTP> ftp;
  std::vector<std::int64_t> work;

 private:
  explicit ScriptedFtp(const std::vector<FtpRule>& rules) {
    for (const FtpRule& rule : rules) server.AddRule(rule);
    ftp.emplace();
    ftp->SetHost("127.0.0.1");
    ftp->SetPort(server.Port());
    ftp->SetUsername(kUser);
    ftp->SetPassword(kPassword);
    // Long enough never to end a healthy exchange, short enough that a
    // client waiting for nothing fails the test quickly.
    ftp->SetReadTimeout(10000);
    ftp->SetTransferTimeout(10000);
    ftp->SetOnWork([this](TIdFTP& sender, TWorkMode mode, std::int64_t count) {
      EXPECT_EQ(&sender, &*ftp);
      EXPECT_EQ(mode, TWorkMode::wmRead);
      work.push_back(count);
    });
  }
};

// The message of the failure that `step` ends with; empty when it succeeds.
inline std::string FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception& failure) {
    return failure.Message();
  }
  return std::string();
}

// The login every normal connect sends.
inline std::vector<std::string> LoginCommands() {
  return {std::string("USER ") + kUser, std::string("PASS ") + kPassword, "FEAT", "TYPE I"};
}

inline std::vector<std::string> Concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace versao::testing
