/*
 * Runs RenewPanel's GUI side once no console tool matched. runWindowRoles builds the single
 * QApplication, sets its name, icon and desktop file name, then chooses the notice dialog, the
 * close-dialog preview, the stage preview or the normal updater window from the second argument.
 * The normal run first takes a per-user named mutex, then parses the options and reads the update
 * information unless resuming. It then shows the UpdaterWidget and queues the ready-event signal
 * and the manual auto-start before entering the event loop. The preview renders one stage, saves a
 * picture of it after a delay and exits with whether the save worked.
 */
#include "updater/RenewPanel/WindowRoles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "platform/LastError.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/TextConversion.h"
#include "updater/core/UpdateInfo.h"
#include "updater/core/UserScopedName.h"
#include "updater/stages/UpdaterWidget.h"
#include "updater/window/PreviewStage.h"
#include "updater/window/StyledDialog.h"
#include "updater/window/UpdaterWindow.h"

namespace updater {
namespace {

// The process's application identity (AppUserModel ID on Windows, the desktop file name here).
constexpr char kApplicationIdentity[] = "com.tolvane.updater";
// The default wait before the preview is grabbed; the next constant caps a delay given on the
// command line.
constexpr int kPreviewDelayMs = 200;
constexpr int kLongestPreviewDelayMs = 5000;

// The value after the first exact occurrence of option; empty (found false) when absent or last.
QString ValueOf(const QStringList& arguments, const QString& option, bool* found) {
  // indexOf matches exactly and case-sensitively. For {"app", "-i"}, at is 1 and at+1 is 2, which
  // is not below the size of 2, so found is false.
  const int at = arguments.indexOf(option);
  *found = at >= 0 && at + 1 < arguments.size();
  return *found ? arguments[at + 1] : QString();
}

// Only the version, memo and installer size reach the view; every other field keeps its default.
StageView OfferView(const UpdateInfo& info, bool persist) {
  StageView view;
  view.persist = persist;
  view.newVersion = info.new_version;
  view.memo = info.memo;
  view.installerSize = info.installer_size;
  return view;
}

// The window of one update, with the stage machine that walks it through its stages.
std::unique_ptr<UpdaterWidget> CreateUpdaterWindow(const UpdateInfo& info, bool resume) {
  return std::make_unique<UpdaterWidget>(info, resume, nullptr, true);
}

void ApplyTaskbarIdentity(QWidget*) {
  // The window's property store (relaunch icon, AppUserModel ID) is a Windows shell facility;
  // here the identity is the application's desktop file name, set once for the process.
}

// Every start failure of the normal run exits with 1.
int StartFailure(const QString& title, const QString& text) {
  showMessageDialog(title, text, false);
  return 1;
}

}  // namespace

// --resume wins over -m, so "-m Manual --resume" gives manual false. The reused `found` is
// discarded, so an option without a value reads the same as an absent one.
RunArguments parseRunArguments(const QStringList& arguments) {
  RunArguments parsed;
  parsed.resume = arguments.contains("--resume");
  parsed.infoPath = ValueOf(arguments, "-i", &parsed.hasInfo);
  bool found = false;
  parsed.readyEvent = ValueOf(arguments, "--ready-event", &found);
  const QString mode = ValueOf(arguments, "-m", &found);
  parsed.manual = !parsed.resume && mode.compare("manual", Qt::CaseInsensitive) == 0;
  return parsed;
}

// An empty name means the caller asked for no event. When the event cannot be opened, nothing
// happens.
void signalReadyEvent(const QString& name) {
  if (name.isEmpty())
    return;
  if (const auto event = platform::NamedEvent::Open(name.toStdString()))
    event->Set();
}

int runUpdaterWindow(QApplication& application, const QStringList& arguments) {
  // An empty converted name counts as an unknown user, and it is checked before any mutex is
  // created under that name.
  const std::string uiName = platform::WideToUtf8(userScopedName(L"UI"));
  if (uiName.empty())
    return StartFailure("Could not start updater", "Could not identify the current Windows user.");
  std::unique_ptr<platform::NamedMutex> uiMutex = platform::NamedMutex::Create(uiName, false);
  // The last error is read directly after Create, before another platform call can change it. An
  // existing mutex means this user already has a window open.
  const bool existed = uiMutex && platform::GetLastError() == platform::kErrorAlreadyExists;
  if (!uiMutex || existed) {
    // The handle is dropped before the dialog, so this process does not keep the mutex alive while
    // the message is shown.
    uiMutex.reset();
    return StartFailure("Updater already open", "The updater is already running.");
  }

  const RunArguments run = parseRunArguments(arguments);
  UpdateInfo info;
  // A resumed run skips the information file, and the widget gets a default UpdateInfo.
  if (!run.resume) {
    if (!run.hasInfo)
      return StartFailure("Could not start updater",
                          "Missing the -i update information file argument.");
    QString error;
    if (!readUpdateInfo(run.infoPath, &info, &error))
      return StartFailure("Could not start updater", error);
  }

  std::unique_ptr<UpdaterWidget> window = CreateUpdaterWindow(info, run.resume);
  ApplyTaskbarIdentity(window.get());
  window->show();
  // The name is copied into the lambda. A zero-delay timer fires only once exec() starts
  // processing events, after show() was issued, so the caller's event marks a window that is up.
  if (!run.readyEvent.isEmpty()) {
    const QString name = run.readyEvent;
    QTimer::singleShot(0, window.get(), [name] { signalReadyEvent(name); });
  }
  // The widget is the timer's context, so the call is dropped if the widget is destroyed before it
  // fires.
  if (run.manual) {
    UpdaterWidget* widget = window.get();
    QTimer::singleShot(100, widget, [widget] { widget->autoStartManualUpdate(); });
  }
  const int result = application.exec();
  // The mutex is held for the whole event loop, so a second start by the same user is refused
  // until this loop ends.
  uiMutex.reset();
  window.reset();
  return result;
}

// The arguments are: [1] --preview, [2] the information file, [3] the PNG path, [4] an optional
// stage and [5] an optional delay. A bad information file returns 1 without a dialog, unlike the
// normal run.
int runPreview(QApplication& application, const QStringList& arguments) {
  UpdateInfo info;
  if (!readUpdateInfo(arguments.value(2), &info))
    return 1;
  UpdaterWindow window;
  StageView view = OfferView(info, false);
  if (arguments.size() > 4)
    applyPreviewStage(arguments[4], &view);
  window.renderStage(view);
  ApplyTaskbarIdentity(&window);
  window.show();
  int delay = kPreviewDelayMs;
  if (arguments.size() > 5)
    delay = std::clamp(arguments[5].toInt(), 0, kLongestPreviewDelayMs);
  const QString picture = arguments.value(3);
  // The reference captures point at locals that live until exec() returns, which this lambda's own
  // exit call brings about. The exit code is 0 only when the grabbed picture was saved.
  QTimer::singleShot(delay, &window, [&] {
    const bool saved = window.grab().save(picture);
    window.close();
    application.exit(saved ? 0 : 1);
  });
  return application.exec();
}

int runWindowRoles(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tolvane Updater V2");
  QApplication::setWindowIcon(QIcon(":/Tolvane.ico"));
  QApplication::setQuitOnLastWindowClosed(true);
  QGuiApplication::setDesktopFileName(kApplicationIdentity);

  const QStringList arguments = QCoreApplication::arguments();
  const QString option = arguments.value(1);
  // A notice always exits 0, whatever the dialog does.
  if (option == "--notice" && argc >= 4) {
    showMessageDialog(arguments[2], arguments[3], true);
    return 0;
  }
  if (option == "--preview-close-dialog" && argc >= 3)
    return previewCloseDialog(arguments[2]) ? 0 : 1;
  if (option == "--preview" && argc >= 4)
    return runPreview(application, arguments);
  // Any other first argument, including a known console option with too few values, falls through
  // to the normal run.
  return runUpdaterWindow(application, arguments);
}

}  // namespace updater
