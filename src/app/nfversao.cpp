#include "app/nfversao.h"

namespace versao {

Tnfversao::Tnfversao(TApplication& application, WindowBackend& backend,
                     std::unique_ptr<UpdateProcedure> procedure)
    : ProgressBar1(backend),
      application_(application),
      backend_(backend),
      procedure_(std::move(procedure)) {
  IdFTP1.SetOnWork([this](TIdFTP& sender, TWorkMode mode, std::int64_t count) {
    IdFTP1Work(sender, mode, count);
  });
}

Tnfversao::~Tnfversao() = default;

void Tnfversao::Activated() {
  // The update runs once per process. The flag is set before the run starts,
  // so the activation that a closed box hands back to the window, or one that
  // comes while the run is under way, starts nothing.
  if (activated_once_) return;
  activated_once_ = true;
  application_.HandleEvent([this] { FormActivate(); });
}

void Tnfversao::FormActivate() {
  if (procedure_) procedure_->Run(*this);
}

void Tnfversao::IdFTP1Work(TIdFTP&, TWorkMode, std::int64_t AWorkCount) {
  application_.ProcessMessages();
  ProgressBar1.SetPosition(LowSigned32(AWorkCount));
}

void Tnfversao::SetCaption(const std::string& text) {
  backend_.SetCaption(text);
}
void Tnfversao::ProcessMessages() {
  application_.ProcessMessages();
}
void Tnfversao::ShowProgressBar() {
  ProgressBar1.Show();
}
void Tnfversao::SetProgressMax(std::int32_t value) {
  ProgressBar1.SetMax(value);
}
void Tnfversao::SetProgressPosition(std::int32_t value) {
  ProgressBar1.SetPosition(value);
}
void Tnfversao::ShowMessage(const std::string& text) {
  application_.ShowMessage(text);
}
void Tnfversao::Terminate() {
  application_.Terminate();
}

}  // namespace versao
