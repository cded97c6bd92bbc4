// The window's drawing of each stage, its close handling and its dialogs, in this process on the
// offscreen platform. Pictures are checked at fixed points and colours, never by text widths.
#include "updater/window/UpdaterWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "updater/window/PreviewStage.h"
#include "updater/window/StageText.h"
#include "updater/window/StyledDialog.h"
#include "updater/window/tests/DialogAnswer.h"

namespace updater {
namespace {

// Records the stage machine's side of a close during a download.
class TestWindow : public UpdaterWindow {
 public:
  using UpdaterWindow::closeEvent;
  // Counts calls to cancelDownloadForClose; the download-close test expects exactly one.
  int cancels = 0;
  StageView afterCancel;  // what the download's end renders
  // Without this flag the override only counts and the shown stage stays as it was.
  bool hasAfterCancel = false;

 protected:
  // Renders inside the call, as the header requires of the stage machine, so the window's shown
  // view has already changed when cancelDownloadForClose returns.
  void cancelDownloadForClose() override {
    ++cancels;
    if (hasAfterCancel)
      renderStage(afterCancel);
  }
};

// A base view for the tests: version 2.0.2, two lines of notes and an installer of 50 × 1048576 =
// 52428800 bytes; each test overrides only the fields it checks.
StageView View(UpdateStage stage) {
  StageView view;
  view.stage = stage;
  view.newVersion = "2.0.2";
  view.memo = "Faster start.\nFewer dropped frames.";
  view.installerSize = 50 * 1048576;
  return view;
}

// A number that names no stage (14 to 17 are not used).
constexpr int kUnusedStageNumber = 15;

// Records a non-fatal failure naming the object when the lookup finds nothing, and returns null in
// that case.
template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Looks the bar up by type alone, with no object name; the result is null if the window holds
// none.
QProgressBar* Bar(QWidget& window) {
  return window.findChild<QProgressBar*>();
}

// isHidden is read rather than isVisible because these windows are never shown, and isVisible
// would then be false for every child.
QString ButtonState(QPushButton* button) {
  return button->isHidden() ? QString("hidden") : button->text();
}

// Walks one window through every stage in turn, so each render also has to undo what the previous
// stage showed; tone is checked through stageTone here, and as colour in the picture tests.
TEST(UpdaterWindowTest, ButtonsBarAndToneFollowTheStage) {
  struct Case {
    UpdateStage stage;
    const char* primary;
    const char* secondary;
    const char* bar;  // "hidden", "busy" or "value"
    StatusTone tone;
    bool closeEnabled;
  };
  const Case cases[] = {
      {UpdateStage::kOffer, "Download update", "Later", "hidden", StatusTone::kInfo, true},
      {UpdateStage::kDownloading, "hidden", "Cancel download", "value", StatusTone::kInfo, true},
      {UpdateStage::kVerifying, "hidden", "hidden", "busy", StatusTone::kInfo, false},
      {UpdateStage::kReadyToUninstall, "Uninstall now", "Later", "hidden", StatusTone::kSuccess,
       true},
      {UpdateStage::kDownloadFailed, "Retry download", "Close", "hidden", StatusTone::kError, true},
      {UpdateStage::kDownloadCancelled, "Download again", "Close", "hidden", StatusTone::kInfo,
       true},
      {UpdateStage::kUninstalling, "hidden", "hidden", "busy", StatusTone::kInfo, false},
      {UpdateStage::kInstallPending, "Open installer", "Close", "hidden", StatusTone::kInfo, true},
      {UpdateStage::kInstalling, "hidden", "hidden", "busy", StatusTone::kInfo, false},
      {UpdateStage::kInstallNotConfirmed, "Download again", "Close", "hidden", StatusTone::kError,
       true},
      {UpdateStage::kInstalled, "Done", "hidden", "hidden", StatusTone::kSuccess, true},
      {UpdateStage::kUninstallDelayed, "hidden", "Close updater", "busy", StatusTone::kInfo, true},
      {UpdateStage::kInstalledUnverified, "Close", "hidden", "hidden", StatusTone::kWarning, true},
      {UpdateStage::kDriverIssue, "hidden", "Close updater", "hidden", StatusTone::kWarning, true},
      {UpdateStage::kRestartRequired, "hidden", "Close updater", "hidden", StatusTone::kWarning,
       true},
  };
  UpdaterWindow window;
  for (const Case& c : cases) {
    SCOPED_TRACE(stageNumber(c.stage));
    window.renderStage(View(c.stage));
    EXPECT_EQ(ButtonState(Child<QPushButton>(window, "Primary")).toStdString(), c.primary);
    EXPECT_EQ(ButtonState(Child<QPushButton>(window, "Secondary")).toStdString(), c.secondary);
    QProgressBar* bar = Bar(window);
    // Busy is told apart from value by the (0, 0) range, the range QProgressBar uses for its busy
    // indicator.
    const std::string shown = bar->isHidden()                              ? "hidden"
                              : bar->minimum() == 0 && bar->maximum() == 0 ? "busy"
                                                                           : "value";
    EXPECT_EQ(shown, c.bar);
    EXPECT_EQ(stageTone(c.stage), c.tone);
    EXPECT_EQ(Child<QPushButton>(window, "Close")->isEnabled(), c.closeEnabled);
    // The status box must show exactly what stageStatusText gives for the same view, so the
    // wording itself is tested once, in StatusTextsFillTheirDetails.
    EXPECT_EQ(Child<QPlainTextEdit>(window, "Status")->toPlainText(),
              stageStatusText(View(c.stage)));
  }
}

// In these two stages the primary button follows flags about what is on disk: a blocked uninstall
// with nothing present offers "Continue installation", but "Check again" while the uninstaller
// file remains, and unsafe hides the button even with every other flag clear.
TEST(UpdaterWindowTest, BlockedUninstallAndUnconfirmedInstallPrimaryDependOnWhatIsInstalled) {
  struct Case {
    const char* name;
    UpdateStage stage;
    bool unsafe, present, usable, exeExists, damaged, installerExists;
    const char* primary;
  };
  const Case cases[] = {
      {"unsafe", UpdateStage::kUninstallBlocked, true, false, false, false, false, false, "hidden"},
      {"present without uninstaller", UpdateStage::kUninstallBlocked, false, true, false, false,
       false, false, "hidden"},
      {"present", UpdateStage::kUninstallBlocked, false, true, true, false, false, false,
       "Retry uninstall"},
      {"gone, uninstaller file left", UpdateStage::kUninstallBlocked, false, false, false, true,
       false, false, "Check again"},
      {"gone", UpdateStage::kUninstallBlocked, false, false, false, false, false, false,
       "Continue installation"},
      {"damaged recovery", UpdateStage::kInstallNotConfirmed, false, false, false, false, true,
       true, "hidden"},
      {"installer kept", UpdateStage::kInstallNotConfirmed, false, false, false, false, false, true,
       "Reopen installer"},
  };
  UpdaterWindow window;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageView view = View(c.stage);
    view.unsafe = c.unsafe;
    view.oldProductPresent = c.present;
    view.usableUninstaller = c.usable;
    view.uninstallExeExists = c.exeExists;
    view.recoveryDamaged = c.damaged;
    view.installerFileExists = c.installerExists;
    window.renderStage(view);
    EXPECT_EQ(ButtonState(Child<QPushButton>(window, "Primary")).toStdString(), c.primary);
  }
}

TEST(UpdaterWindowTest, StatusTextsFillTheirDetails) {
  StageView view = View(UpdateStage::kDownloading);
  // 1572864 and 3145728 bytes are 1.5 and 3 times 1048576, so sizes are shown in units of 1048576
  // bytes with one decimal.
  view.bytesReceived = 1572864;
  view.installerSize = 3145728;
  EXPECT_EQ(stageStatusText(view).toStdString(), "Downloading installer: 1.5 MB / 3.0 MB");
  view = View(UpdateStage::kUninstallBlocked);
  view.uninstallLaunched = true;
  view.message = "The uninstaller exited with code 3221225477.";
  EXPECT_EQ(stageStatusText(view).toStdString(),
            "Uninstall incomplete. The uninstaller exited with code 3221225477.");
  view = View(UpdateStage::kReadyToUninstall);
  view.savedInstaller = true;
  // A placeholder-like message is appended unchanged after the saved-installer sentence.
  view.message = "%1 stays";
  EXPECT_TRUE(stageStatusText(view).startsWith("Saved installer verified; no download needed."));
  EXPECT_TRUE(stageStatusText(view).endsWith("new installer will open. %1 stays"));
  view = View(UpdateStage::kDownloadFailed);
  view.message = "%2 %1";  // an outside text is never read as a pattern
  EXPECT_EQ(stageStatusText(view).toStdString(), "Download or verification failed. %2 %1");
  EXPECT_EQ(stageStatusText(View(UpdateStage::kDriverIssue)).toStdString(),
            "Driver issue detected. Uninstall Tolvane in Windows Settings, then reinstall the "
            "latest version from " +
                productWebSite().toStdString() + ".");
  EXPECT_EQ(stageStatusText(View(UpdateStage::kInstalled)).toStdString(),
            "Version 2.0.2 is installed.");
  // An unused number still converts through stageFromNumber, and stageStatusText answers that
  // stage with an empty string.
  EXPECT_TRUE(stageStatusText(View(stageFromNumber(kUnusedStageNumber))).isEmpty());
}

// The value is the received share of installerSize in percent, rounded and capped: installerSize /
// 200 + 1 bytes is just over 0.5 %, which gives 1 where truncation would give 0, and twice the
// size stays at 100.
TEST(UpdaterWindowTest, ProgressValueIsTheRoundedShareUpToOneHundred) {
  UpdaterWindow window;
  StageView view = View(UpdateStage::kDownloading);
  for (const auto& [received, value] : {std::pair<qint64, int>{view.installerSize * 37 / 100, 37},
                                        {view.installerSize, 100},
                                        {view.installerSize * 2, 100},
                                        {0, 0},
                                        {view.installerSize / 200 + 1, 1}}) {
    view.bytesReceived = received;
    window.renderStage(view);
    EXPECT_EQ(Bar(window)->value(), value) << received;
  }
}

// The driver-issue stage gives the notes box 76 px and other stages 94, the starting notesCap_;
// the window is never shown, so no placement has changed that cap.
TEST(UpdaterWindowTest, NotesShrinkInTheDriverStagesAndComeBack) {
  UpdaterWindow window;
  auto* notes = Child<QPlainTextEdit>(window, "Notes");
  window.renderStage(View(UpdateStage::kDriverIssue));
  EXPECT_EQ(notes->height(), 76);
  window.renderStage(View(UpdateStage::kOffer));
  EXPECT_EQ(notes->height(), 94);
  StageView empty = View(UpdateStage::kOffer);
  // Notes made only of spaces and newlines count as empty and get the fallback sentence.
  empty.memo = "  \n ";
  window.renderStage(empty);
  EXPECT_EQ(notes->toPlainText().toStdString(), "No release notes are available for this update.");
}

// After the old version was removed, a cancelled download is back at step 1 with step 2 done.
TEST(UpdaterWindowTest, StepChipsMarkStepTwoDoneAfterRemoval) {
  // The test relies on exactly three labels containing a double space, and the ASSERT stops it if
  // that count changes.
  UpdaterWindow window;
  QList<QLabel*> chips;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text().contains("  "))
      chips << label;
  }
  ASSERT_EQ(chips.size(), 3);
  StageView view = View(UpdateStage::kDownloadCancelled);
  view.wasUninstalled = true;
  window.renderStage(view);
  // Chip states are read from the colour in each chip's style sheet: one colour for the current
  // step, one for done steps and one for later ones.
  EXPECT_TRUE(chips[0]->styleSheet().contains("#e9f2ff")) << "step 1 current";
  EXPECT_TRUE(chips[1]->styleSheet().contains("#eaf7ef")) << "step 2 done";
  EXPECT_TRUE(chips[2]->styleSheet().contains("#f4f6f9")) << "step 3 later";
  // After the install all three chips carry the done colour, so nothing of the previous render's
  // step state lingers.
  window.renderStage(View(UpdateStage::kInstalled));
  for (QLabel* chip : chips)
    EXPECT_TRUE(chip->styleSheet().contains("#eaf7ef"));
}

// Each case builds a fresh TestWindow and sends a close event straight to closeEvent; the answer
// names the dialog button to click, and with an empty answer no dialog answer is armed.
TEST(UpdaterWindowTest, CloseIsAcceptedRefusedOrAskedByStage) {
  struct Case {
    const char* name;
    UpdateStage stage;
    bool wasUninstalled, launched, persist;
    const char* answer;  // button clicked in the dialog; "" when none may appear
    const char* title;
    bool accepted;
  };
  // A busy stage alone does not refuse the close: kVerifying refuses only with wasUninstalled set,
  // and kUninstalling only in the row with uninstallLaunched and persist set; in "Close updater?"
  // DialogPrimary keeps the window open and DialogSecondary closes it.
  const Case cases[] = {
      {"offer", UpdateStage::kOffer, false, false, true, "", "", true},
      {"preview in a busy stage", UpdateStage::kUninstalling, false, false, false, "", "", true},
      {"uninstalling", UpdateStage::kUninstalling, false, true, true, "DialogPrimary",
       "Please wait", false},
      {"verifying before setup", UpdateStage::kVerifying, true, false, true, "DialogPrimary",
       "Please wait", false},
      {"verifying a first download", UpdateStage::kVerifying, false, false, true, "", "", true},
      {"installed", UpdateStage::kInstalled, true, true, true, "", "", true},
      {"removed, keep open", UpdateStage::kInstallPending, true, true, true, "DialogPrimary",
       "Close updater?", false},
      {"removed, close", UpdateStage::kInstallPending, true, true, true, "DialogSecondary",
       "Close updater?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window;
    StageView view = View(c.stage);
    view.wasUninstalled = c.wasUninstalled;
    view.uninstallLaunched = c.launched;
    view.persist = c.persist;
    window.renderStage(view);
    std::shared_ptr<SeenDialog> seen;
    // An empty answer string means no dialog is expected for that case.
    if (*c.answer)
      seen = AnswerNextDialog(c.answer);
    // A freshly built QCloseEvent starts accepted, so a case expecting false shows that closeEvent
    // ignored it.
    QCloseEvent event;
    window.closeEvent(&event);
    EXPECT_EQ(event.isAccepted(), c.accepted);
    if (seen) {
      EXPECT_TRUE(seen->seen);
      EXPECT_EQ(seen->title.toStdString(), c.title);
    }
  }
}

// Closing during a recovery download cancels it first, then asks with the removal notice.
TEST(UpdaterWindowTest, CloseDuringRecoveryDownloadCancelsThenAsks) {
  TestWindow window;
  StageView downloading = View(UpdateStage::kDownloading);
  downloading.wasUninstalled = true;
  downloading.resumeRegistered = true;
  window.renderStage(downloading);
  window.afterCancel = downloading;
  window.afterCancel.stage = UpdateStage::kDownloadCancelled;
  window.hasAfterCancel = true;
  // Armed before closeEvent because the dialog is modal: its event loop runs the poll's timers,
  // which then click DialogPrimary and keep the window open.
  auto seen = AnswerNextDialog("DialogPrimary");
  QCloseEvent event;
  window.closeEvent(&event);
  // The cancel ran once, the window still shows the kDownloadCancelled view the cancel rendered,
  // and the question carries the removal notice as rich text.
  EXPECT_EQ(window.cancels, 1);
  EXPECT_FALSE(event.isAccepted());
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title.toStdString(), "Close updater?");
  EXPECT_EQ(seen->message, removedInstallationNotice());
  EXPECT_EQ(seen->format, Qt::RichText);
  // This dialog is 440×202 with Secondary laid out before the default Primary, while the other
  // close dialogs and the notice measure 410×190.
  EXPECT_EQ(seen->size, QSize(440, 202));
  EXPECT_EQ(seen->buttons, (QStringList{"DialogSecondary", "DialogPrimary"}));
  EXPECT_EQ(seen->defaultButton.toStdString(), "DialogPrimary");
  EXPECT_EQ(window.shownView().stage, UpdateStage::kDownloadCancelled);
}

TEST(UpdaterWindowTest, UninstallOnlyCloseTextDependsOnRecovery) {
  // Only the second sentence of the close message changes with resumeRegistered; the dialog size
  // stays 410×190 either way.
  for (const bool recoverable : {true, false}) {
    TestWindow window;
    StageView view = View(UpdateStage::kUninstallBlocked);
    view.uninstallLaunched = true;
    view.resumeRegistered = recoverable;
    window.renderStage(view);
    auto seen = AnswerNextDialog("DialogPrimary");
    QCloseEvent event;
    window.closeEvent(&event);
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->message.toStdString(),
              recoverable ? "Uninstall may still be running. Closing this window will not stop it."
                          : "Uninstall may still be running. You may need to restart setup "
                            "manually.");
    EXPECT_EQ(seen->size, QSize(410, 190));
  }
}

TEST(StyledDialogTest, NoticeTextFromOutsideIsPlainText) {
  auto seen = AnswerNextDialog("DialogPrimary");
  // The markup string is kept verbatim and shown as Qt::PlainText, so tags appear as characters;
  // this call yields a dialog with DialogPrimary alone.
  showMessageDialog("Tolvane Updater", "<b>bold</b> <a href=\"x\">link</a>", true);
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->format, Qt::PlainText);
  EXPECT_EQ(seen->message.toStdString(), "<b>bold</b> <a href=\"x\">link</a>");
  EXPECT_EQ(seen->buttons, QStringList{"DialogPrimary"});
  EXPECT_EQ(seen->size, QSize(410, 190));
}

TEST(PreviewStageTest, NamesSetTheirStageFlagsAndMessage) {
  // Preview names are applied only to a view with persist cleared; the last check shows the base
  // View, where persist is not cleared, refusing a name and keeping kOffer.
  StageView view = View(UpdateStage::kOffer);
  view.persist = false;
  ASSERT_TRUE(applyPreviewStage("downloading", &view));
  EXPECT_EQ(view.stage, UpdateStage::kDownloading);
  EXPECT_EQ(view.bytesReceived, view.installerSize * 37 / 100);
  ASSERT_TRUE(applyPreviewStage("install-failed", &view));
  EXPECT_EQ(view.stage, UpdateStage::kInstallNotConfirmed);
  EXPECT_TRUE(view.wasUninstalled && view.previewInstallerKept);
  EXPECT_EQ(view.message.toStdString(),
            "Setup was canceled. The installer was kept and can be opened again.");
  // The copy lets the test confirm that a refused name leaves the stage untouched.
  const StageView before = view;
  EXPECT_FALSE(applyPreviewStage("Success", &view)) << "names are compared exactly";
  EXPECT_EQ(view.stage, before.stage);
  StageView persisting = View(UpdateStage::kOffer);
  EXPECT_FALSE(applyPreviewStage("success", &persisting));
  EXPECT_EQ(persisting.stage, UpdateStage::kOffer);
}

}  // namespace
}  // namespace updater
