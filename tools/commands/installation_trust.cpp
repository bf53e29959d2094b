/*
 * Gathers the keys an installation accepts, from its recorded state and its settings, with wording
 * that tells the reader where they come from.
 */
#include "tools/commands/installation_trust.h"

#include "tools/support/command_support.h"
#include "update/trusted_release.h"

namespace versao {

InstallationTrust TrustOf(const std::string& settings_path, const UpdateSettings& settings) {
  InstallationTrust trust;
  const std::string folder = FolderOf(settings_path);
  trust.recorded = RecordedState(folder);
  trust.keys = TrustedKeys(trust.recorded, settings);
  const bool recorded_keys = !trust.recorded.keys.empty();
  trust.origin = recorded_keys ? "the keys that " + Quoted(folder + kStateFileName) + " records"
                               : "the SigningKey of " + Quoted(settings_path);
  const std::string kept =
      recorded_keys ? std::string("recorded in ") + kStateFileName : "SigningKey";
  // `names` runs parallel to `keys`: all get the same name first, then the last becomes
  // RecoveryKey if one is set. Two recorded keys and a recovery key thus read recorded, recorded,
  // RecoveryKey, which relies on TrustedKeys putting that key last.
  trust.names.assign(trust.keys.size(), kept);
  if (!settings.RecoveryKey.empty()) {
    trust.origin += " or its RecoveryKey";
    trust.names.back() = "RecoveryKey";
  }
  return trust;
}

}  // namespace versao
