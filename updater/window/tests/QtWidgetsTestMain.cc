// GoogleTest main with the one QApplication of the window tests, on the offscreen platform
// unless the caller named another (an X display of its own).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own event dispatcher: GLib's wake-up between Qt's threads is invisible to
  // ThreadSanitizer, which GLib is not built for.
  qputenv("QT_NO_GLIB", "1");
  if (testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();  // no application: Qt's offscreen plugin keeps its screen at exit
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
