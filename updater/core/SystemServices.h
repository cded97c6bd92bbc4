// What the updater asks of Windows besides the product's registration and devices: whether the
// watchdog service runs, the RunOnce value that resumes the updater at the next sign-in, and the
// texts of Windows error numbers. No state between calls; called on any thread.
#pragma once

#include <QString>
#include <QtGlobal>

namespace updater {

// The watchdog service "TolvaneDeamon" reports SERVICE_RUNNING.
bool isDaemonRunning();

// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce "TolvaneUpdaterV2" (REG_SZ): set to
// `text`, or deleted (nothing happens when the key cannot be opened).
bool setResumeAtSignIn(const QString& text);
void removeResumeAtSignIn();

// The system's English text of a Windows error number, trimmed; "Windows error <n>" when there
// is none.
QString windowsErrorText(quint32 code);

}  // namespace updater
