#include "app/program.h"

#include <memory>

#include "app/application.h"
#include "app/nfversao.h"
#include "platform/calendar.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/own_path.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/run_lock.h"
#include "platform/secret.h"
#include "platform/signature.h"
#include "server/settings/update_account.h"
#include "server/settings/update_settings.h"
#include "update/update_run.h"

namespace versao {

Tnfversao* nfversao = nullptr;

namespace {

const char* const kApplicationTitle = "Instala nova versão";
const char* const kWindowCaption = "Nova versão";

// The update of the installation that holds this executable.
class InstallationUpdate : public UpdateProcedure {
 public:
  explicit InstallationUpdate(ProgramTexts& texts, std::string folder)
      : texts_(texts), folder_(std::move(folder)) {}

  void Run(Tnfversao& window) override {
    const std::string& folder = folder_;
    // The month is read once: the slot the settings were checked for is the
    // one the run logs in with, even across midnight at a month's end.
    FixedMonth month(SystemCalendar().LocalMonth());
    UpdateSettings settings;
    try {
      settings = LoadUpdateSettings(folder + kSettingsFileName, month.LocalMonth());
    } catch (const ESettingsError& problem) {
      // Without usable settings nothing may be touched and no server contacted.
      window.ShowMessage(problem.Message() + "\rA atualização não foi feita.");
      window.Terminate();
      return;
    }
    UpdateRun run({window, window.IdFTP1, SystemFileSystem(), SystemPauser(), month,
                   SystemProcessStarter(), SystemSignatureChecker(), folder},
                  settings, texts_);
    run.Execute();
  }

 private:
  ProgramTexts& texts_;
  std::string folder_;
};

}  // namespace

int RunVersao() {
  KeepSecretsOutOfCoreDumps();
  const std::string folder = InstallationFolder();
  // A second updater in a folder where one is at work shows nothing and
  // changes nothing: the first one does the update.
  const std::unique_ptr<RunLock> lock = TakeRunLock(folder);
  if (!lock) return 0;
  ProgramTexts texts;
  auto backend = CreateWindowBackend();
  TApplication Application(*backend);
  Application.SetTitle(kApplicationTitle);
  {
    Tnfversao window(Application, *backend, std::make_unique<InstallationUpdate>(texts, folder));
    nfversao = &window;
    backend->CreateMainWindow(kWindowCaption, window);
    Application.Run();
    backend->DestroyWindows();
    nfversao = nullptr;
  }
  return 0;
}

}  // namespace versao
