/*
 * Paints a pill-shaped track and a blue chunk itself, with no text. The two static helpers supply
 * the chunk geometry. For the busy range 0..0, showEvent restarts the clock and starts the timer,
 * each tick repaints only while the bar is busy, and hideEvent stops the timer.
 */
#include "updater/window/RoundedProgressBar.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace updater {
namespace {

constexpr int kCycleMs = 2400;
constexpr double kBusyShare = 0.46;

}  // namespace

RoundedProgressBar::RoundedProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  animationTimer_.setInterval(30);
  connect(&animationTimer_, &QTimer::timeout, this, [this] { onAnimationTick(); });
}

// The fraction is clamped first, so a value outside the range still gives a chunk within the
// track; a fraction of 0 gives width 0, which paintEvent skips.
QRectF RoundedProgressBar::determinateChunk(const QRectF& track, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  return QRectF(track.left(), track.top(), track.width() * fraction, track.height());
}

QRectF RoundedProgressBar::busyChunk(const QRectF& track, double phase) {
  const double width = track.width() * kBusyShare;
  // Phase 0 puts the chunk just left of the track and phase 1 just right of it; for example, a 400
  // px track gives a 184 px chunk, which at phase 0.5 starts at x = -184 + 0.5 * 584 = 108.
  const double x = track.left() - width + phase * (track.width() + width);
  return QRectF(x, track.top(), width, track.height());
}

void RoundedProgressBar::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  animationClock_.restart();
  animationTimer_.start();
}

void RoundedProgressBar::hideEvent(QHideEvent* event) {
  animationTimer_.stop();
  QProgressBar::hideEvent(event);
}

void RoundedProgressBar::onAnimationTick() {
  if (minimum() == 0 && maximum() == 0)
    update();
}

void RoundedProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track(rect());
  const double radius = track.height() * 0.5;
  painter.setBrush(QColor("#e2eaf4"));
  painter.drawRoundedRect(track, radius, radius);

  QRectF chunk;
  if (minimum() != 0 || maximum() != 0) {
    // A nonzero range that is empty or inverted draws only the track.
    if (minimum() >= maximum())
      return;
    const double fraction =
        static_cast<double>(value() - minimum()) / static_cast<double>(maximum() - minimum());
    chunk = determinateChunk(track, fraction);
  } else {
    const double phase = animationClock_.isValid()
                             ? static_cast<double>(animationClock_.elapsed() % kCycleMs) / kCycleMs
                             : 0.0;
    chunk = busyChunk(track, phase);
  }
  if (chunk.width() <= 0)
    return;
  QPainterPath clip;
  clip.addRoundedRect(track, radius, radius);
  // Clipping to the track trims a busy chunk that overhangs either end to the track's rounded
  // outline.
  painter.setClipPath(clip);
  // The corner radius is capped at half the chunk width, so a narrow chunk still draws as a
  // rounded shape.
  const double chunkRadius = std::min(radius, chunk.width() * 0.5);
  painter.setBrush(QColor("#1976dc"));
  painter.drawRoundedRect(
      QRectF(std::round(chunk.x()), track.top(), std::round(chunk.width()), track.height()),
      chunkRadius, chunkRadius);
}

}  // namespace updater
