// Answers the next modal dialog the code under test opens: records its title and message and
// clicks the button of the given object name. Polls with a bounded number of 10 ms timers.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

namespace updater {

struct SeenDialog {
  bool seen = false;
  QString title;
  QString message;
  Qt::TextFormat format = Qt::AutoText;
  QSize size;
  QStringList buttons;    // object names in layout order
  QString defaultButton;  // object name
};

inline std::shared_ptr<SeenDialog> AnswerNextDialog(const QString& button, int triesLeft = 500) {
  auto seen = std::make_shared<SeenDialog>();
  // The timers hold the poll function; it holds itself only weakly, so it goes with the last one.
  auto poll = std::make_shared<std::function<void(int)>>();
  std::weak_ptr<std::function<void(int)>> weak = poll;
  *poll = [seen, button, weak](int left) {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      if (left > 0) {
        auto again = weak.lock();
        QTimer::singleShot(10, [again, left] { (*again)(left - 1); });
      }
      return;
    }
    seen->seen = true;
    seen->title = dialog->windowTitle();
    seen->size = dialog->size();
    if (auto* message = dialog->findChild<QLabel*>("DialogMessage")) {
      seen->message = message->text();
      seen->format = message->textFormat();
    }
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      seen->buttons << b->objectName();
      if (b->isDefault())
        seen->defaultButton = b->objectName();
    }
    if (auto* target = dialog->findChild<QPushButton*>(button))
      target->click();
    else
      dialog->reject();
  };
  QTimer::singleShot(0, [poll, triesLeft] { (*poll)(triesLeft); });
  return seen;
}

}  // namespace updater
