// RenewPanel's window roles, reached when the arguments name no console tool: the notice and
// preview tools, and the normal run of the updater window (single instance per user through the
// UI mutex, which also tells UpDate that the window is up). Everything runs on the main thread,
// which owns the one application object.
#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace updater {

// The normal run's options, found anywhere among the arguments: "--resume" by membership; "-i",
// "--ready-event" and "-m" by their first exact occurrence, each taking the next argument and
// ignored when it is the last one.
struct RunArguments {
  bool resume = false;
  bool hasInfo = false;
  QString infoPath;
  QString readyEvent;   // empty: none
  bool manual = false;  // -m "manual", compared ignoring case; never with --resume
};

RunArguments parseRunArguments(const QStringList& arguments);

// The normal run with an application object made already; returns the exit code. Start failures
// show a styled dialog and return 1.
int runUpdaterWindow(QApplication& application, const QStringList& arguments);

// --preview INFO PNG [STATE [DELAY]]: 0 when the picture was saved, 1 when not or when INFO is
// not a valid update information file.
int runPreview(QApplication& application, const QStringList& arguments);

// Sets the caller's named event; a failed open is ignored.
void signalReadyEvent(const QString& name);

// Runs the role the arguments select and returns the program's exit code.
int runWindowRoles(int argc, char** argv);

}  // namespace updater
