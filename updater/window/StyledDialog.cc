/*
 * Builds the updater's modal dialogs on a shadowed card. buildStyledDialog fills an empty QDialog
 * with a title, a message and buttons and then centres it, and the other functions create a
 * dialog, build it and run it with exec(). The removed-installation notice is recognised by exact
 * text comparison; a match switches the message to rich text with an external link and picks a
 * larger fixed size.
 */
#include "updater/window/StyledDialog.h"

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "updater/window/CardStyle.h"
#include "updater/window/StageText.h"

namespace updater {
namespace {

// The rules are keyed on object names that buildStyledDialog assigns to the dialog, card, labels
// and buttons; the transparent dialog background leaves only the card painted.
QString DialogStyleSheet() {
  return styleRule("QWidget", "color: #182b46; font-family: 'Segoe UI';") +
         styleRule("QDialog#UpdaterDialog", "background: transparent;") +
         styleRule("QFrame#DialogCard",
                   "background: #ffffff; border: 1px solid #e1e8f2; border-radius: 12px;") +
         styleRule("QLabel#DialogTitle", "color: #182b46; font-size: 16px; font-weight: 700;") +
         styleRule("QLabel#DialogMessage", "color: #52647a; font-size: 13px;") +
         styleRule("QPushButton",
                   "min-width: 94px; min-height: 32px; border-radius: 7px; padding: 2px 12px; "
                   "font-weight: 600;") +
         styleRule("QPushButton#DialogPrimary",
                   "color: white; background: #1769d2; border: 1px solid #1769d2;") +
         styleRule("QPushButton#DialogPrimary:hover", "background: #0d5cbf;") +
         styleRule("QPushButton#DialogSecondary",
                   "color: #344b69; background: white; border: 1px solid #cfd9e6;") +
         styleRule("QPushButton#DialogSecondary:hover", "background: #f3f7fc;");
}

}  // namespace

QString removedInstallationNotice() {
  // The site is HTML-escaped because the notice is rendered as rich text; it appears both as the
  // link target and as the link text.
  const QString site = productWebSite().toHtmlEscaped();
  return "The previous Tolvane installation has been removed. If you close this updater, "
         "download the latest installer from:<br><a href=\"" +
         site + "\">" + site + "</a>";
}

void buildStyledDialog(QDialog* dialog,
                       QWidget* parent,
                       const QString& title,
                       const QString& text,
                       bool twoButtons) {
  // Any other text, including text that comes from outside, stays plain text; only an exact match
  // with the notice enables rich text and links.
  const bool notice = text == removedInstallationNotice();
  dialog->setWindowTitle(title);
  dialog->setObjectName("UpdaterDialog");
  dialog->setFixedSize(notice ? QSize(440, 202) : QSize(410, 190));
  dialog->setStyleSheet(DialogStyleSheet());

  QFrame* card = addShadowedCard(dialog, Qt::Dialog, 15, "DialogCard", 18, 48);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(20, 17, 20, 16);
  layout->setSpacing(9);

  auto* titleLabel = new QLabel(title, card);
  titleLabel->setObjectName("DialogTitle");
  titleLabel->setTextFormat(Qt::PlainText);
  layout->addWidget(titleLabel);
  auto* message = new QLabel(card);
  message->setObjectName("DialogMessage");
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (notice) {
    message->setTextFormat(Qt::RichText);
    message->setOpenExternalLinks(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                     Qt::LinksAccessibleByKeyboard);
    message->setMinimumHeight(60);
  } else {
    message->setTextFormat(Qt::PlainText);
  }
  message->setText(text);
  layout->addWidget(message, 1);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch();
  if (twoButtons) {
    auto* close = new QPushButton("Close updater", card);
    close->setObjectName("DialogSecondary");
    // Without auto-default, pressing Enter goes to "Keep open", so the keyboard default never
    // closes the updater.
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* keep = new QPushButton("Keep open", card);
    keep->setObjectName("DialogPrimary");
    keep->setDefault(true);
    QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close);
    row->addWidget(keep);
  } else {
    auto* ok = new QPushButton("OK", card);
    ok->setObjectName("DialogPrimary");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
  }
  layout->addLayout(row);

  // When there is no parent and no primary screen, the rectangle stays invalid and the dialog is
  // not moved.
  QRect area;
  if (parent)
    area = parent->geometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  if (area.isValid()) {
    // Centring a rectangle of the dialog's size on the area gives the dialog's top-left corner.
    QRect placed(QPoint(0, 0), dialog->size());
    placed.moveCenter(area.center());
    dialog->move(placed.topLeft());
  }
}

void showMessageDialog(const QString& title, const QString& text, bool stayOnTop) {
  QDialog dialog;
  buildStyledDialog(&dialog, nullptr, title, text, false);
  // The flag is set before exec() shows the dialog.
  if (stayOnTop)
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  dialog.exec();
}

bool previewCloseDialog(const QString& path) {
  QDialog dialog;
  buildStyledDialog(&dialog, nullptr, "Close updater?", removedInstallationNotice(), true);
  bool saved = false;
  // The timer is owned by the dialog and fires inside exec()'s event loop once the dialog is
  // showing; reject() then ends exec(), so saved and dialog, captured by reference, are still
  // alive when the lambda runs.
  QTimer::singleShot(200, &dialog, [&] {
    saved = dialog.grab().save(path, "PNG");
    dialog.reject();
  });
  dialog.exec();
  return saved;
}

}  // namespace updater
