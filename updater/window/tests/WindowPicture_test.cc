// Pictures of the window (QWidget::grab, with its alpha) in sample stages, checked at fixed
// points: the card, the status box's tone, the buttons and the bar. Fonts differ between
// machines, so no point lies on text.
#include <gtest/gtest.h>

#include <QImage>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "updater/window/PreviewStage.h"
#include "updater/window/UpdaterWindow.h"

namespace updater {
namespace {

// Rectangles are in window coordinates; a piece that is not visible gets the null QRect, so
// isValid() tells whether it was shown.
struct Shot {
  QImage image;
  QRect card, status, primary, secondary, bar;
};

// Builds a fresh window per sample with persist cleared, as applyPreviewStage needs, then shows it
// and activates the layout so the children have their final geometry before the grab.
Shot Take(const char* sample) {
  UpdaterWindow window;
  StageView view;
  view.persist = false;
  view.newVersion = "2.0.2";
  view.memo = "Faster start.";
  view.installerSize = 50 * 1048576;
  EXPECT_TRUE(applyPreviewStage(sample, &view)) << sample;
  window.renderStage(view);
  window.show();
  window.layout()->activate();
  // mapTo gives the child's top-left in window pixels, the same coordinates as the grabbed image.
  auto rectOf = [&](QWidget* child) {
    return child->isVisible() ? QRect(child->mapTo(&window, QPoint(0, 0)), child->size()) : QRect();
  };
  Shot shot;
  // Converting to ARGB32 keeps the alpha that the margin check reads.
  shot.image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  shot.card = rectOf(window.findChild<QWidget*>("Card"));
  shot.status = rectOf(window.findChild<QWidget*>("Status"));
  shot.primary = rectOf(window.findChild<QWidget*>("Primary"));
  shot.secondary = rectOf(window.findChild<QWidget*>("Secondary"));
  shot.bar = rectOf(window.findChild<QProgressBar*>());
  return shot;
}

QColor At(const Shot& shot, QPoint point) {
  return shot.image.pixelColor(point);
}

TEST(WindowPictureTest, StagesShowTheirToneButtonsAndBar) {
  struct Case {
    const char* sample;
    const char* statusBackground;
    bool primary;
    bool secondary;
    bool bar;
  };
  const Case cases[] = {
      {"ready", "#edf8f1", true, true, false},
      {"download-failed", "#fff2f2", true, true, false},
      {"downloading", "#edf4ff", false, true, true},
      {"uninstalling", "#edf4ff", false, false, true},
      {"installed-unverified", "#fff8e8", true, false, false},
      {"installed-driver-issue", "#fff8e8", false, true, false},
      {"success", "#edf8f1", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const Shot shot = Take(c.sample);
    // 500×370 is the 460×330 card plus 20 px on every side, which the card's position at (20, 20)
    // confirms.
    ASSERT_EQ(shot.image.size(), QSize(500, 370));
    EXPECT_EQ(shot.card, QRect(20, 20, 460, 330));
    // 8 px in and 60 px down from the card's corner lies off any text, on the card's own fill.
    EXPECT_EQ(At(shot, shot.card.topLeft() + QPoint(8, 60)), QColor("#ffffff"));
    EXPECT_LT(At(shot, QPoint(0, 0)).alpha(), 40) << "the margin around the card is see-through";
    // Inside the status box's border and padding, below any text line.
    EXPECT_EQ(At(shot, QPoint(shot.status.center().x(), shot.status.bottom() - 3)),
              QColor(c.statusBackground));
    EXPECT_EQ(shot.primary.isValid(), c.primary);
    EXPECT_EQ(shot.secondary.isValid(), c.secondary);
    if (c.primary) {
      // 4 px in from the left edge at mid height lands in the button's fill, left of its label.
      EXPECT_EQ(At(shot, QPoint(shot.primary.left() + 4, shot.primary.center().y())),
                QColor("#1769d2"));
    }
    if (c.secondary) {
      EXPECT_EQ(At(shot, QPoint(shot.secondary.left() + 4, shot.secondary.center().y())),
                QColor("#ffffff"));
    }
    EXPECT_EQ(shot.bar.isValid(), c.bar);
  }
}

TEST(WindowPictureTest, DownloadBarShowsThirtySevenPercent) {
  const Shot shot = Take("downloading");
  ASSERT_TRUE(shot.bar.isValid());
  const int y = shot.bar.center().y();
  // The downloading sample sets 37 % of installerSize, so the fill should end at 37 % of the bar's
  // width; sampling 8 px either side keeps both points off the boundary's blended pixels.
  const int filled = shot.bar.width() * 37 / 100;
  EXPECT_EQ(At(shot, QPoint(shot.bar.left() + filled - 8, y)), QColor("#1976dc"));
  EXPECT_EQ(At(shot, QPoint(shot.bar.left() + filled + 8, y)), QColor("#e2eaf4"));
}

}  // namespace
}  // namespace updater
