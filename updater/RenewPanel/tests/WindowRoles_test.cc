// RenewPanel's window roles: the normal run's start (in this process, on the offscreen platform,
// with a machine of the test's own for the UI mutex) and the preview tools through the program.
#include "updater/RenewPanel/WindowRoles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <optional>

#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/PlatformRoot.h"
#include "platform/TextConversion.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"
#include "updater/core/UserScopedName.h"
#include "updater/window/tests/DialogAnswer.h"

namespace updater {
namespace {

// Each case runs a whole argument list, with the program name first, through parseRunArguments and
// checks all five fields. The cases show that an option with nothing after it gives an empty
// value, that a repeated -i keeps its first value ("x", not "y"), that the -m value is matched
// without case ("Manual" and "manual" both give manual, "auto" does not), and that option names
// themselves are case-sensitive.
TEST(RunArgumentsTest, OptionsAreFoundAnywhereAndTakeTheNextArgument) {
  struct Case {
    QStringList arguments;
    bool resume, hasInfo;
    const char* info;
    const char* readyEvent;
    bool manual;
  };
  const Case cases[] = {
      {{"p", "-i", "a.json", "-m", "Manual", "--ready-event", "E"},
       false,
       true,
       "a.json",
       "E",
       true},
      {{"p", "-m", "manual", "-i"}, false, false, "", "", true},  // -i last: missing
      {{"p", "--resume", "-m", "manual"}, true, false, "", "", false},
      {{"p", "-i", "x", "-i", "y", "-m", "auto", "--ready-event"}, false, true, "x", "", false},
      {{"p", "-I", "x", "--Resume"}, false, false, "", "", false},  // exact, case-sensitive
  };
  for (const Case& c : cases) {
    // Labels each failure with its joined arguments, so the failing case in the loop can be told
    // apart.
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const RunArguments run = parseRunArguments(c.arguments);
    EXPECT_EQ(run.resume, c.resume);
    EXPECT_EQ(run.hasInfo, c.hasInfo);
    EXPECT_EQ(run.infoPath.toStdString(), c.info);
    EXPECT_EQ(run.readyEvent.toStdString(), c.readyEvent);
    EXPECT_EQ(run.manual, c.manual);
  }
}

class WindowRolesTest : public testing::Test {
 protected:
  // The platform root variable is set before the UI mutex name is taken, so the name is computed
  // under the test's own machine folder.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    dir_ = QString::fromStdString(folder_.path());
    machine_.emplace(platform::kPlatformRootVariable, folder_.path() + "/machine");
    uiName_ = platform::WideToUtf8(userScopedName(L"UI"));
    ASSERT_FALSE(uiName_.empty());
  }
  // Restores the environment variable at the end of each test, before the fixture's members are
  // destroyed.
  void TearDown() override { machine_.reset(); }

  // A valid update information file; the installed program is this test program.
  QString WriteInfo() {
    const QString path = dir_ + "/info.json";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Qt gives the path with forward slashes, so it needs no JSON escaping. The 64 'a' characters
    // make a well-formed hex digest. In the memo, "\\\\n" puts \\n into the JSON, which parses to
    // a backslash followed by n.
    file.write(QString("{\"app_path\": \"%1\", \"new_version\": \"2.0.2\", "
                       "\"installer_url\": \"https://localhost/setup.exe\", "
                       "\"installer_sha256\": \"%2\", \"installer_size\": 1000, "
                       "\"memo\": \"Faster start.\\\\nFewer drops.\"}")
                   .arg(QCoreApplication::applicationFilePath(), QString(64, 'a'))
                   .toUtf8());
    return path;
  }

  int Run(const QStringList& arguments) {
    // The list starts with a program name, as a process's arguments do, and the window runs in
    // this process on the existing application.
    return runUpdaterWindow(*qApp, QStringList{"RenewPanel.exe"} + arguments);
  }

  testing_support::TempFolder folder_{"tolvane-renewpanel-"};
  std::optional<testing_support::ScopedEnvironmentVariable> machine_;
  QString dir_;
  std::string uiName_;
};

// Three failures are covered: no arguments at all, -i as the last argument, and a file cut off in
// the middle of a JSON array.
TEST_F(WindowRolesTest, StartFailuresShowTheirDialogAndReturnOne) {
  QFile bad(dir_ + "/bad.json");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("[1, 2");
  bad.close();
  struct Case {
    QStringList arguments;
    const char* message;
  };
  const Case cases[] = {
      {{}, "Missing the -i update information file argument."},
      {{"-m", "manual", "-i"}, "Missing the -i update information file argument."},
      {{"-i", dir_ + "/bad.json"}, "The update information is not valid JSON."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Armed before each run; the test reads back from it whether a dialog appeared, along with its
    // title and message.
    auto seen = AnswerNextDialog("DialogPrimary");
    EXPECT_EQ(Run(c.arguments), 1);
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title.toStdString(), "Could not start updater");
    EXPECT_EQ(seen->message.toStdString(), c.message);
    // Each failed start must leave the UI mutex released, or the next case would be refused as a
    // second run.
    EXPECT_FALSE(platform::NamedMutex::Open(uiName_)) << "the UI mutex went with the run";
  }
}

TEST_F(WindowRolesTest, SecondRunOfTheUserIsRefused) {
  // The test itself holds the UI mutex, so Run must take the refusal path and return 1.
  const auto first = platform::NamedMutex::Create(uiName_, false);
  ASSERT_NE(first, nullptr);
  auto seen = AnswerNextDialog("DialogPrimary");
  EXPECT_EQ(Run({"-i", WriteInfo()}), 1);
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title.toStdString(), "Updater already open");
  EXPECT_EQ(seen->message.toStdString(), "The updater is already running.");
}

// The window holds the UI mutex while it runs and sets the caller's ready event once shown.
TEST_F(WindowRolesTest, NormalRunHoldsTheUiMutexAndSignalsReady) {
  const auto ready = platform::NamedEvent::Create("Local\\TolvaneTestReady", true, false);
  ASSERT_NE(ready, nullptr);
  bool heldWhileShown = false;
  bool readyWhileShown = false;
  // Looks every 10 ms, up to 1000 times, for a visible top-level window titled "Tolvane Update"
  // while the ready event is set. When both hold, it records whether the UI mutex can be opened,
  // then closes the window, which should end the run with 0. On time-out, exit(7) makes Run return
  // 7, so the first expectation fails.
  std::function<void(int)> poll = [&](int left) {
    QWidget* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowTitle() == "Tolvane Update")
        window = top;
    }
    if (window && ready->IsSet()) {
      heldWhileShown = platform::NamedMutex::Open(uiName_) != nullptr;
      readyWhileShown = true;
      window->close();
    } else if (left > 0) {
      // poll is captured by reference; it outlives every timer because Run only returns after the
      // event loop ends.
      QTimer::singleShot(10, [&poll, left] { poll(left - 1); });
    } else {
      QApplication::exit(7);
    }
  };
  // A zero-delay timer makes the first poll run inside the event loop that Run starts.
  QTimer::singleShot(0, [&] { poll(1000); });
  EXPECT_EQ(Run({"--ready-event", "Local\\TolvaneTestReady", "-i", WriteInfo()}), 0);
  EXPECT_TRUE(readyWhileShown);
  EXPECT_TRUE(heldWhileShown);
  EXPECT_FALSE(platform::NamedMutex::Open(uiName_));
}

// The previews through the program, on the offscreen platform.
TEST_F(WindowRolesTest, PreviewsSavePicturesAndRefuseABadInfoFile) {
  // Starts the built program from ../bin beside the test binary and waits up to 30 s. On time-out
  // it kills the program and returns -1.
  auto run = [](const QStringList& arguments) {
    QProcess program;
    program.start(QCoreApplication::applicationDirPath() + "/../bin/RenewPanel.exe", arguments);
    if (!program.waitForFinished(30000)) {
      program.kill();
      program.waitForFinished();
      return -1;
    }
    return program.exitCode();
  };
  const QString stage = dir_ + "/stage.png";
  // Asks for a preview picture of the downloading stage, then checks the picture's size and that a
  // point inside the card is white.
  EXPECT_EQ(run({"--preview", WriteInfo(), stage, "downloading", "0"}), 0);
  const QImage window(stage);
  EXPECT_EQ(window.size(), QSize(500, 370));
  EXPECT_EQ(window.pixelColor(28, 80), QColor("#ffffff")) << "inside the card";

  // With a missing information file, the preview fails with 1 and no picture is written.
  EXPECT_EQ(run({"--preview", dir_ + "/missing.json", dir_ + "/none.png"}), 1);
  EXPECT_FALSE(QFile::exists(dir_ + "/none.png"));

  const QString dialog = dir_ + "/dialog.png";
  // The close dialog's preview needs no information file.
  EXPECT_EQ(run({"--preview-close-dialog", dialog}), 0);
  EXPECT_EQ(QImage(dialog).size(), QSize(440, 202));
}

}  // namespace
}  // namespace updater
