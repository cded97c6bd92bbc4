// The updater window's progress bar: a rounded track with a rounded chunk, no text. The range
// 0..0 means busy: a chunk of 46 % of the width slides in from the left and leaves at the right
// once every 2400 ms, repainted every 30 ms while the bar is shown. Lives on the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QRectF>
#include <QTimer>

namespace updater {

class RoundedProgressBar : public QProgressBar {
 public:
  explicit RoundedProgressBar(QWidget* parent = nullptr);

  // The chunk of a determinate bar (fraction 0..1 of the track) and of a busy bar at a phase of
  // its cycle (0..1); an empty width means no chunk.
  static QRectF determinateChunk(const QRectF& track, double fraction);
  static QRectF busyChunk(const QRectF& track, double phase);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void onAnimationTick();

  QTimer animationTimer_;
  QElapsedTimer animationClock_;  // invalid until the first show
};

}  // namespace updater
