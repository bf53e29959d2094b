// The report and schema refresh: one remote sub-folder ("report/" or
// "schemas/") into the installation's folder of the same name.
#pragma once

#include <functional>
#include <string>

#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "update/trusted_release.h"
#include "update/update_environment.h"
#include "update/update_servers.h"

namespace versao {

// True for a listed name that may become a local file name: no path
// separator, no drive colon, not "." or "..".
bool IsPlainFileName(const std::string& name);

// True for a listed name ending in ".sig" (in any case): the signature of
// another file, never installed itself.
bool IsSignatureName(const std::string& name);

// Refreshes `texts.RemoteSubfolder` with its own connection of `env.ftp` to
// one of `servers`, closed again at the end; the release's manifest is fetched over it when
// no connection of the run has fetched it yet. A listed name replaces the
// local copy only when the manifest lists it under the sub-folder and the
// download matches the entry. A folder shows at most three boxes, refusals
// and failed downloads alike, and then one that counts the rest. Only a
// failed listing leaves it.
void AtualizaReport(const UpdateEnvironment& env, const UpdateSettings& settings,
                    const ProgramTexts& texts, TrustedRelease& release, UpdateServers& servers);

}  // namespace versao
