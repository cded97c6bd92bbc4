// What the updater's window and its dialogs share in their look: style-sheet rules written as
// "selector { declarations }", and a white card with a drop shadow inside a see-through margin.
// GUI thread.
#pragma once

#include <QString>

class QFrame;
class QWidget;

namespace updater {

QString styleRule(const char* selector, const char* declarations);

// Makes owner a frameless, translucent top-level of the given flags and puts a card named name
// in it, margin px from each edge, with a shadow of the blur radius and alpha given (colour
// 27, 51, 82). The card belongs to owner.
QFrame* addShadowedCard(QWidget* owner,
                        Qt::WindowType kind,
                        int margin,
                        const char* name,
                        int blurRadius,
                        int shadowAlpha);

}  // namespace updater
