// GoogleTest main with the one QCoreApplication the network and timer tests need.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Qt's own event dispatcher: GLib's wake-up between Qt's threads is invisible to
  // ThreadSanitizer, which GLib is not built for.
  qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
