// UpdaterWindowProbe.exe SAMPLE [ROOT_PNG]: shows the window in a sample stage on the X display
// of the environment, lets it place itself, draws the stage again and prints one line:
//   x y width height notesHeight topSpacing cardRight cardBottom
// (cardRight and cardBottom in screen coordinates). With ROOT_PNG it also saves a picture of the
// whole screen. Exit code 1 when the window never showed.
#include <QApplication>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "updater/window/PreviewStage.h"
#include "updater/window/UpdaterWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  updater::UpdaterWindow window;
  updater::StageView view;
  view.persist = false;
  view.newVersion = "2.0.2";
  view.memo = "Faster start.\nFewer dropped frames on busy networks.\nA clearer status window.";
  view.installerSize = 50 * 1048576;
  if (!updater::applyPreviewStage(args.value(1), &view))
    return 2;
  window.renderStage(view);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, 10000))
    return 1;
  QApplication::processEvents();  // the placement runs 0 ms after the show
  window.renderStage(view);       // a later redraw keeps what the placement allowed
  QApplication::processEvents();
  const QWidget* card = window.findChild<QWidget*>("Card");
  const QRect cardOnScreen(card->mapToGlobal(QPoint(0, 0)), card->size());
  std::printf("%d %d %d %d %d %d %d %d\n", window.x(), window.y(), window.width(), window.height(),
              window.findChild<QPlainTextEdit*>("Notes")->height(),
              window.findChild<QWidget*>("Notes")->parentWidget()->layout()->spacing(),
              cardOnScreen.right(), cardOnScreen.bottom());
  if (args.size() > 2)
    QGuiApplication::primaryScreen()->grabWindow(0).save(args[2]);
  return 0;
}
