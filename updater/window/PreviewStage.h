// The sample stages of the window's preview (RenewPanel --preview INFO PNG STATE): each name puts
// a non-persisting view into one stage with the flags and message that show it at its fullest.
#pragma once

#include <QString>

#include "updater/window/StageView.h"

namespace updater {

// Sets the named sample stage on view; false (view unchanged) for a name that is none of them,
// or for a persisting view. Names are compared exactly.
bool applyPreviewStage(const QString& name, StageView* view);

}  // namespace updater
