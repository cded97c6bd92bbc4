/*
 * Builds the look the updater's windows share: styleRule formats one style-sheet rule, and
 * addShadowedCard turns a widget into a frameless translucent window that holds one shadowed card
 * frame.
 */
#include "updater/window/CardStyle.h"

#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

namespace updater {

// For example, ("QFrame#card", "border: 0;") gives "QFrame#card { border: 0; }".
QString styleRule(const char* selector, const char* declarations) {
  return QString("%1 { %2 }").arg(selector, declarations);
}

QFrame* addShadowedCard(QWidget* owner,
                        Qt::WindowType kind,
                        int margin,
                        const char* name,
                        int blurRadius,
                        int shadowAlpha) {
  // setWindowFlags replaces every earlier flag and hides a widget that is already visible.
  owner->setWindowFlags(kind | Qt::FramelessWindowHint);
  owner->setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(margin, margin, margin, margin);
  auto* card = new QFrame(owner);
  card->setObjectName(name);
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setBlurRadius(blurRadius);
  shadow->setColor(QColor(27, 51, 82, shadowAlpha));
  // The card takes ownership of the effect it is given.
  card->setGraphicsEffect(shadow);
  outer->addWidget(card);
  return card;
}

}  // namespace updater
