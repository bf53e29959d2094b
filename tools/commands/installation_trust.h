// What an installation trusts, as the maker's commands that read its
// settings name it: the keys a manifest must verify with (TrustedKeys,
// update/trusted_release.h), from the versao.state beside the settings.
#pragma once

#include <string>
#include <vector>

#include "platform/signature.h"
#include "server/release/install_state.h"
#include "server/settings/update_settings.h"

namespace versao {

struct InstallationTrust {
  // The state beside the settings; empty when it cannot be read, as the
  // updater counts it.
  InstallState recorded;
  std::vector<Bytes> keys;
  // The keys in words, for a line: "the SigningKey of "x/versao.ini"",
  // "the keys that "x/versao.state" records", "... or its RecoveryKey".
  std::string origin;
  // The name of each key of `keys`: "SigningKey", "RecoveryKey" or
  // "recorded in versao.state".
  std::vector<std::string> names;
};

InstallationTrust TrustOf(const std::string& settings_path, const UpdateSettings& settings);

}  // namespace versao
