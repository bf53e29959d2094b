// The FTP password of an account given on the command line: never in argv or
// an address, where process lists and shell histories would show it.
#pragma once

#include <optional>
#include <string>

namespace versao {

// VERSAO_FTP_PASSWORD when it is set, else a prompt on the terminal with the
// echo off; nothing when neither is there.
std::optional<std::string> AccountPassword(const std::string& user, const std::string& host);

}  // namespace versao
