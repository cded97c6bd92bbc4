// The window's placement on real X screens of several sizes (Xvfb; with no window manager the
// window's position is exactly where the program put it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>

#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

namespace updater {
namespace {

struct Placement {
  int x, y, width, height, notes, spacing, cardRight, cardBottom;
};

bool Probe(const testing_support::XvfbServer& display,
           const char* sample,
           const QString& png,
           Placement* out) {
  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display.Display()));
  environment.insert("QT_QPA_PLATFORM", "xcb");
  probe.setProcessEnvironment(environment);
  probe.start(QCoreApplication::applicationDirPath() + "/UpdaterWindowProbe.exe", {sample, png});
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
    ADD_FAILURE() << "probe: " << probe.readAllStandardError().toStdString();
    return false;
  }
  const QList<QByteArray> words = probe.readAllStandardOutput().simplified().split(' ');
  if (words.size() != 8)
    return false;
  *out = {words[0].toInt(), words[1].toInt(), words[2].toInt(), words[3].toInt(),
          words[4].toInt(), words[5].toInt(), words[6].toInt(), words[7].toInt()};
  return true;
}

TEST(WindowPlacementTest, WindowFitsTheScreenWithTheCardInTheBottomRightCorner) {
  struct Case {
    int screenWidth, screenHeight;
    const char* sample;
    int width, height, notes, spacing;
  };
  const Case cases[] = {
      {1920, 1040, "ready", 500, 370, 94, 6},
      {1920, 300, "ready", 500, 340, 64, 5},
      {1920, 360, "ready", 500, 352, 76, 6},
      {1920, 300, "installed-driver-issue", 500, 340, 64, 5},  // 76 would over-fill it
      {420, 1040, "ready", 412, 370, 94, 6},
  };
  testing_support::TempFolder pictures("tolvane-window-");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screenWidth << "x" << c.screenHeight << " " << c.sample);
    testing_support::XvfbServer display(c.screenWidth, c.screenHeight);
    std::string error;
    ASSERT_TRUE(display.Start(&error)) << error;
    const QString png = QString::fromStdString(pictures.path()) + "/root.png";
    Placement placed{};
    ASSERT_TRUE(Probe(display, c.sample, png, &placed));
    EXPECT_EQ(placed.width, c.width);
    EXPECT_EQ(placed.height, c.height);
    EXPECT_EQ(placed.notes, c.notes);
    EXPECT_EQ(placed.spacing, c.spacing);
    // 2 px inside the corner, unless the card would then start left of or above the screen.
    const int cardWidth = c.width - 40;
    const int cardHeight = c.height - 40;
    EXPECT_EQ(placed.cardRight, std::max(c.screenWidth - 1 - 2, cardWidth - 1));
    EXPECT_EQ(placed.cardBottom, std::max(c.screenHeight - 1 - 2, cardHeight - 1));
    // The root picture shows the white card where the probe says it is.
    const QImage root(png);
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(root.pixelColor(placed.cardRight - 8, placed.cardBottom - 150), QColor("#ffffff"));
  }
}

}  // namespace
}  // namespace updater
