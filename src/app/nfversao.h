// The update window: caption, progress bar, the FTP client, and the handlers
// that start the update on the window's first activation and move the bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/progress_bar.h"
#include "server/ftp/id_ftp.h"
#include "update/update_shell.h"

namespace versao {

class UpdateProcedure;

class Tnfversao : public WindowEvents, public UpdateShell {
 public:
  // `procedure` is the body of FormActivate; the window does no update work of
  // its own.
  Tnfversao(TApplication& application, WindowBackend& backend,
            std::unique_ptr<UpdateProcedure> procedure);
  ~Tnfversao() override;

  TIdFTP IdFTP1;
  TProgressBar ProgressBar1;

  void FormActivate();
  void IdFTP1Work(TIdFTP& ASender, TWorkMode AWorkMode, std::int64_t AWorkCount);

  // WindowEvents
  void Activated() override;

  // UpdateShell
  void SetCaption(const std::string& text) override;
  void ProcessMessages() override;
  void ShowProgressBar() override;
  void SetProgressMax(std::int32_t value) override;
  void SetProgressPosition(std::int32_t value) override;
  void ShowMessage(const std::string& text) override;
  void Terminate() override;

 private:
  TApplication& application_;
  WindowBackend& backend_;
  std::unique_ptr<UpdateProcedure> procedure_;
  bool activated_once_ = false;
};

// The body of FormActivate, given the window it runs in.
class UpdateProcedure {
 public:
  virtual ~UpdateProcedure() = default;
  virtual void Run(Tnfversao& window) = 0;
};

}  // namespace versao
