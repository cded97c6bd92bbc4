// The updater's styled modal dialogs: a frameless, translucent card with a title, a message and
// one ("OK") or two ("Close updater" / "Keep open") buttons. Called on the GUI thread.
//
// Messages are plain text, also when they come from outside (a notice passed on the command
// line); only the removed-installation notice, which this program writes itself, is rich text,
// with a link to the product web site that opens in the system browser.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace updater {

// "The previous Tolvane installation has been removed. ..." with an HTML link to the web site.
QString removedInstallationNotice();

// Styles an empty dialog; centres it on parent, or on the primary screen's available area.
// Two buttons: "Close updater" accepts, "Keep open" (the default) rejects. One: "OK" accepts.
void buildStyledDialog(QDialog* dialog,
                       QWidget* parent,
                       const QString& title,
                       const QString& text,
                       bool twoButtons);

// A modal one-button dialog without parent; returns when it is closed.
void showMessageDialog(const QString& title, const QString& text, bool stayOnTop);

// Shows the two-button "Close updater?" dialog with the removed-installation notice, saves a PNG
// picture of it to path 200 ms later and closes it; true when the picture was saved.
bool previewCloseDialog(const QString& path);

}  // namespace updater
