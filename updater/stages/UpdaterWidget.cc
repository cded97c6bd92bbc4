/*
 * Wires the updater window to its stage machine: the machine's viewChanged redraws the window from
 * view(), closeRequested closes it, and the window's button clicks go to primary and secondary.
 */
#include "updater/stages/UpdaterWidget.h"

namespace updater {

UpdaterWidget::UpdaterWidget(const UpdateInfo& info,
                             bool resume,
                             QWidget* parent,
                             bool persist,
                             const QString& workDir,
                             const Timeouts& timeouts)
    : UpdaterWindow(parent),
      machine_(std::make_unique<UpdateStageMachine>(info, persist, workDir, timeouts)) {
  UpdateStageMachine* machine = machine_.get();
  connect(machine, &UpdateStageMachine::viewChanged, this,
          [this, machine] { renderStage(machine->view()); });
  connect(machine, &UpdateStageMachine::closeRequested, this, &QWidget::close);
  connect(this, &UpdaterWindow::primaryClicked, machine, &UpdateStageMachine::primary);
  connect(this, &UpdaterWindow::secondaryClicked, machine, &UpdateStageMachine::secondary);
  // Called only after every connection, because start emits its first viewChanged at once and that
  // first stage would otherwise never be drawn.
  machine->start(resume);
}

UpdaterWidget::~UpdaterWidget() {
  // The machine goes while the window it reports to is whole.
  machine_.reset();
}

void UpdaterWidget::autoStartManualUpdate() {
  machine_->autoStartManualUpdate();
}

void UpdaterWidget::cancelDownloadForClose() {
  machine_->cancelDownloadForClose();
}

}  // namespace updater
