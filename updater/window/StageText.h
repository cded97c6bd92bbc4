// Texts of the updater window that follow the stage: the status text, the status box's tone and
// the active step of the step chips. Pure functions of the view; called on the GUI thread.
#pragma once

#include <QString>

#include "updater/window/StageView.h"

namespace updater {

enum class StatusTone { kInfo = 0, kSuccess = 1, kError = 2, kWarning = 3 };

// The product web site named in the texts (set when the updater is built).
QString productWebSite();

QString stageStatusText(const StageView& view);
StatusTone stageTone(UpdateStage stage);
// 1 to 3, or 4 when every step is done.
int activeStep(const StageView& view);
// True in the stages that run a step which cannot be interrupted (busy bar, no close button).
bool isBusyStage(UpdateStage stage);
// True in the final stages that leave the user to reinstall by hand (a driver or the watchdog
// service is not in order): the notes box is shorter there and the window closes without asking.
bool sendsToManualReinstall(UpdateStage stage);

}  // namespace updater
