// The report and schema refresh: one remote sub-folder ("report/" or
// "schemas/") into the installation's folder of the same name.
#pragma once

#include <functional>
#include <string>

#include "update/update_run.h"

namespace versao {

// True for a listed name that may become a local file name: no path
// separator, no drive colon, not "." or "..".
bool IsPlainFileName(const std::string& name);

// True for a listed name ending in ".sig" (in any case): the signature of
// another file, never installed itself.
bool IsSignatureName(const std::string& name);

// Refreshes `texts.RemoteSubfolder` with its own connection of `env.ftp`,
// closed again at the end. A file replaces the local copy only when its
// "N.sig" beside it holds with `settings.SigningKey`. Each failed download
// and each file without a valid signature is shown in its own box and the
// next name follows; only a failed listing leaves it.
void AtualizaReport(const UpdateEnvironment& env, const UpdateSettings& settings,
                    const ProgramTexts& texts);

}  // namespace versao
