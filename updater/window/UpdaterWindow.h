// The updater's window: a frameless, translucent window holding one white card with a drop
// shadow, placed in the bottom-right corner of the screen under the mouse pointer; a heading with
// the version badge and a close button, three step chips, the release notes, a status box whose
// colours follow the stage's tone, a rounded progress bar and two buttons whose labels follow the
// stage.
//
// The stage machine's window (UpdaterWidget) is built on this class: it calls renderStage with
// the machine's StageView after every change, forwards primaryClicked and secondaryClicked to the
// machine, and overrides cancelDownloadForClose. Everything here runs on the GUI thread.
#pragma once

#include <QWidget>

#include "updater/window/StageView.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace updater {

class RoundedProgressBar;

class UpdaterWindow : public QWidget {
  Q_OBJECT
 public:
  explicit UpdaterWindow(QWidget* parent = nullptr);
  ~UpdaterWindow() override;

  // Redraws everything that depends on the stage.
  void renderStage(const StageView& view);
  const StageView& shownView() const { return view_; }

  // Sizes the window to the available area of the screen under the pointer (or the primary
  // screen) and puts the card's bottom-right corner 2 px inside the area's corner. Runs 0 ms
  // after every show.
  void placeWindow();

 signals:
  void primaryClicked();
  void secondaryClicked();

 protected:
  void showEvent(QShowEvent* event) override;
  // Refuses the close while a step runs ("Please wait"), and asks before closing once the old
  // version's removal has begun.
  void closeEvent(QCloseEvent* event) override;

  // Closing while downloading: the stage machine cancels the running download (which ends in
  // kDownloadCancelled, rendered before this returns) and deletes its part file.
  virtual void cancelDownloadForClose() {}

  // Runs a modal styled dialog for the close handling; returns true when it was accepted. Tests
  // answer it through the dialog's buttons.
  bool askClose(const QString& title, const QString& text, bool twoButtons);

 private:
  void buildWindow();
  // The pieces of renderStage: what every stage draws, then the buttons and bar of each kind of
  // stage.
  void renderNotes(const StageView& view);
  void renderSteps(const StageView& view);
  void renderBodyLayout(UpdateStage stage);
  void renderButtons(const StageView& view);
  void renderStatus(const StageView& view);
  void showChoice(UpdateStage stage);  // one step offered, and a way out
  void showDownload(const StageView& view);
  void showRunningStep();  // a step that cannot be interrupted
  void showDelayedUninstall();
  void showBlockedUninstall(const StageView& view);
  void showUnconfirmedInstall(const StageView& view);
  void showFinal(UpdateStage stage);
  void showBusyBar();
  void styleStepChip(QLabel* chip, int index, int activeStep, bool forcedDone);
  void applyNotesHeight(int height);
  bool closeRefused() const;

  StageView view_;
  int shownStep_ = -1;
  bool shownStepTwoDone_ = false;
  int shownTone_ = -1;
  int notesCap_ = 94;  // the notes box height that the placement allows

  QLabel* heading_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  QLabel* stepChips_[3] = {nullptr, nullptr, nullptr};
  QPlainTextEdit* notes_ = nullptr;
  QPlainTextEdit* status_ = nullptr;
  RoundedProgressBar* progress_ = nullptr;
  QWidget* spacerAbove_ = nullptr;
  QWidget* spacerBelow_ = nullptr;
  QPushButton* primary_ = nullptr;
  QPushButton* secondary_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QVBoxLayout* topLayout_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
};

}  // namespace updater
