/*
 * Checks RoundedProgressBar three ways: the static busyChunk geometry at the start, middle and end
 * of a sweep, the exact pixels a determinate bar paints, and, by counting Paint events through an
 * event filter, that only a busy bar keeps repainting itself.
 */
#include "updater/window/RoundedProgressBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QImage>

#include "tests/support/Wait.h"

namespace updater {
namespace {

const QColor kTrack("#e2eaf4");
const QColor kChunk("#1976dc");

// The bar alone on a see-through background.
QImage Picture(QWidget& widget) {
  // Filling with transparent and rendering with DrawChildren alone, without the window background,
  // leaves unpainted pixels, such as those outside a rounded corner, at alpha 0.
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(RoundedProgressBarTest, BusyChunkEntersFromTheLeftAndLeavesAtTheRight) {
  const QRectF track(0, 0, 200, 12);
  // With a 200 px track the chunk is 92 px wide and sweeps from wholly left of the track at phase
  // 0, through centred at 0.5, to wholly right of it at 1.
  const QRectF start = RoundedProgressBar::busyChunk(track, 0.0);
  EXPECT_DOUBLE_EQ(start.width(), 92.0);
  EXPECT_LE(start.right(), track.left()) << "fully hidden at phase 0";
  EXPECT_GE(RoundedProgressBar::busyChunk(track, 1.0).left(), track.right())
      << "fully past the right edge at phase 1";
  EXPECT_DOUBLE_EQ(RoundedProgressBar::busyChunk(track, 0.5).center().x(), track.center().x());
}

TEST(RoundedProgressBarTest, DeterminateChunkCoversTheShareOfTheTrack) {
  RoundedProgressBar bar;
  bar.resize(200, 12);
  bar.setRange(0, 100);
  bar.setValue(37);
  const QImage image = Picture(bar);
  EXPECT_EQ(image.pixelColor(60, 6), kChunk);  // 37 % of 200 px is 74 px
  EXPECT_EQ(image.pixelColor(90, 6), kTrack);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner outside the track";

  bar.setRange(5, 5);  // an empty range draws the track only
  EXPECT_EQ(Picture(bar).pixelColor(10, 6), kTrack);
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  // Returns false so every counted Paint event still reaches the bar.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++paints;
    return false;
  }
};

// The busy bar repaints itself every 30 ms while shown, and its frames move; a determinate bar
// is not repainted by the animation.
TEST(RoundedProgressBarTest, BusyBarAnimatesWhileShown) {
  RoundedProgressBar bar;
  PaintCounter counter;
  bar.installEventFilter(&counter);
  bar.resize(300, 12);
  // The (0, 0) range puts the bar in busy mode, whose animation runs once it is shown.
  bar.setRange(0, 0);
  bar.show();
  const QImage first = Picture(bar);
  bool moved = false;
  testing_support::WaitUntil(
      [&] {
        moved = Picture(bar) != first;
        return moved && counter.paints >= 5;
      },
      5000, [] { QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50); });
  EXPECT_TRUE(moved);
  EXPECT_GE(counter.paints, 5);

  // Giving a real range ends busy mode; after one processEvents lets the pending repaint land, the
  // count must stay unchanged for 200 ms.
  bar.setRange(0, 100);
  bar.setValue(50);
  QApplication::processEvents();
  const int settled = counter.paints;
  QDeadlineTimer quiet(200);
  while (!quiet.hasExpired())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(counter.paints, settled);
}

}  // namespace
}  // namespace updater
