// UpdaterWidget: the updater window of one update. It shows what its UpdateStageMachine reports
// and forwards the user's buttons, the -m "manual" start and the close during a download to it;
// the machine decides everything else.
//
// Created, used and destroyed on the GUI thread. Destroying it destroys the machine first (which
// stops a running verification); a running uninstaller or setup keeps running.
#pragma once

#include <memory>

#include "updater/stages/UpdateStageMachine.h"
#include "updater/window/UpdaterWindow.h"

namespace updater {

class UpdaterWidget : public UpdaterWindow {
  Q_OBJECT
 public:
  using Timeouts = UpdaterTimeouts;

  // persist false: a preview that saves nothing and acts on no button. workDir: the folder of
  // state.ini and the installer (empty: the program's own folder, the per-user working copy).
  // The machine chooses its first stage before this returns.
  UpdaterWidget(const UpdateInfo& info,
                bool resume,
                QWidget* parent,
                bool persist,
                const QString& workDir = QString(),
                const Timeouts& timeouts = Timeouts());
  ~UpdaterWidget() override;

  // The -m "manual" start, 100 ms after the show.
  void autoStartManualUpdate();

  UpdateStage stage() const { return machine_->stage(); }
  const QString& message() const { return machine_->message(); }
  UpdateStageMachine& machine() { return *machine_; }

 protected:
  void cancelDownloadForClose() override;

 private:
  std::unique_ptr<UpdateStageMachine> machine_;
};

}  // namespace updater
