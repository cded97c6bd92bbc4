/*
 * Builds the fixed-size updater window once and redraws it from each StageView: renderStage stores
 * the view in view_, then updates the notes, step chips, body layout, buttons and status in that
 * order. The render helpers compare against what is already shown (text, tone, step) and skip
 * unchanged parts. After each show, placeWindow sizes the window to the screen under the cursor
 * and puts the card in that screen's bottom-right corner. closeEvent and closeRefused decide from
 * view_ whether a close is accepted, refused or confirmed through a dialog.
 */
#include "updater/window/UpdaterWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "updater/window/CardStyle.h"
#include "updater/window/RoundedProgressBar.h"
#include "updater/window/StageText.h"
#include "updater/window/StyledDialog.h"

namespace updater {
namespace {

// Equal to Qt's largest widget size; it lifts the status box's height cap outside busy stages.
constexpr int kNoLimit = 16777215;

QString WindowStyleSheet() {
  return styleRule("QWidget", "color: #182b46; font-family: 'Segoe UI';") +
         styleRule("QFrame#Card", "background: #ffffff; border-radius: 14px;") +
         styleRule("QLabel#Heading", "font-size: 18px; font-weight: 700;") +
         styleRule("QLabel#Version",
                   "color: #426492; background: #eaf2ff; border-radius: 7px; padding: 2px 7px; "
                   "font-size: 11px;") +
         styleRule("QLabel#Section", "color: #344b69; font-size: 12px; font-weight: 600;") +
         styleRule(
             "QPlainTextEdit#Notes",
             "background: #f7f9fc; border: 1px solid #e1e8f2; border-radius: 8px; padding: 7px; "
             "font-size: 13px;") +
         styleRule("QScrollBar:vertical", "width: 7px; background: transparent; margin: 1px;") +
         styleRule("QScrollBar::handle:vertical",
                   "background: #b5c8dd; border-radius: 3px; min-height: 18px;") +
         styleRule("QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0;") +
         styleRule("QPushButton",
                   "min-width: 94px; min-height: 32px; border-radius: 7px; padding: 2px 12px; "
                   "font-weight: 600;") +
         styleRule(
             "QPushButton#Primary",
             "color: white; background: #1769d2; border: 1px solid #1769d2; font-weight: 600;") +
         styleRule("QPushButton#Primary:hover", "background: #0d5cbf;") +
         styleRule("QPushButton#Secondary",
                   "color: #344b69; background: white; border: 1px solid #cfd9e6;") +
         styleRule("QPushButton#Secondary:hover", "background: #f3f7fc;") +
         styleRule(
             "QPushButton#Close",
             "color: #71829a; background: transparent; border: none; min-width: 25px; "
             "max-width: 25px; min-height: 25px; max-height: 25px; padding: 0; font-size: 19px;") +
         styleRule("QPushButton#Close:hover", "color: #b33d48; background: #fff0f1;") +
         styleRule("QPushButton#Close:disabled", "color: #c7d1dd;") +
         styleRule("QProgressBar", "border: none; height: 12px;");
}

struct ToneColours {
  const char* background;
  const char* text;
  const char* border;
};

// kInfo, and any value outside the enum, reaches the blue info colours after the switch.
ToneColours ColoursOf(StatusTone tone) {
  switch (tone) {
    case StatusTone::kError:
      return {"#fff2f2", "#9b3640", "#f3d5d5"};
    case StatusTone::kWarning:
      return {"#fff8e8", "#7c5a18", "#f0dca8"};
    case StatusTone::kSuccess:
      return {"#edf8f1", "#276347", "#d3ebdd"};
    case StatusTone::kInfo:
      break;
  }
  return {"#edf4ff", "#31577e", "#d8e6fa"};
}

// The stages that offer one step and a way out: the labels of their two buttons.
struct ChoiceLabels {
  UpdateStage stage;
  const char* primary;
  const char* secondary;
};

// showChoice looks the stage up here; renderButtons calls it only for these five stages.
constexpr ChoiceLabels kChoices[] = {
    {UpdateStage::kOffer, "Download update", "Later"},
    {UpdateStage::kReadyToUninstall, "Uninstall now", "Later"},
    {UpdateStage::kDownloadFailed, "Retry download", "Close"},
    {UpdateStage::kDownloadCancelled, "Download again", "Close"},
    {UpdateStage::kInstallPending, "Open installer", "Close"},
};

// Hidden at first; renderBodyLayout shows both spacers only in busy stages, where their stretch of
// 1 each centres the progress bar between the status box and the buttons.
QWidget* ExpandingSpacer(QWidget* parent) {
  auto* spacer = new QWidget(parent);
  spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  spacer->hide();
  return spacer;
}

}  // namespace

UpdaterWindow::UpdaterWindow(QWidget* parent) : QWidget(parent) {
  buildWindow();
}

UpdaterWindow::~UpdaterWindow() = default;

void UpdaterWindow::buildWindow() {
  setWindowTitle("Tolvane Update");
  setFixedSize(500, 370);
  setStyleSheet(WindowStyleSheet());
  QFrame* card = addShadowedCard(this, Qt::Window, 20, "Card", 20, 55);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(20, 17, 20, 17);
  cardLayout->setSpacing(6);

  auto* top = new QWidget(card);
  top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  topLayout_ = new QVBoxLayout(top);
  topLayout_->setContentsMargins(0, 0, 0, 0);
  topLayout_->setSpacing(6);

  auto* header = new QHBoxLayout();
  heading_ = new QLabel("Tolvane Update", top);
  heading_->setObjectName("Heading");
  header->addWidget(heading_);
  header->addSpacing(8);
  versionLabel_ = new QLabel(top);
  versionLabel_->setObjectName("Version");
  versionLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  versionLabel_->setTextFormat(Qt::PlainText);
  header->addWidget(versionLabel_, 0, Qt::AlignVCenter);
  header->addStretch();
  header->addSpacing(4);
  closeButton_ = new QPushButton(QString::fromUtf8("\xC3\x97"), top);  // ×
  closeButton_->setObjectName("Close");
  closeButton_->setToolTip("Close updater");
  // The × button closes through close(), so it passes through closeEvent's checks like any other
  // close.
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);
  header->addWidget(closeButton_);
  topLayout_->addLayout(header);

  auto* steps = new QHBoxLayout();
  steps->setSpacing(6);
  const char* names[3] = {"1  Download", "2  Uninstall", "3  Install"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      auto* arrow = new QLabel(QString::fromUtf8("\xE2\x80\xBA"), top);  // ›
      arrow->setStyleSheet("color: #9eafc3; font-size: 20px;");
      arrow->setAlignment(Qt::AlignCenter);
      steps->addWidget(arrow, 0);
    }
    stepChips_[i] = new QLabel(names[i], top);
    stepChips_[i]->setAlignment(Qt::AlignCenter);
    stepChips_[i]->setMinimumHeight(27);
    steps->addWidget(stepChips_[i], 1);
  }
  topLayout_->addLayout(steps);

  auto* section = new QLabel("What's new", top);
  section->setObjectName("Section");
  topLayout_->addWidget(section);
  notes_ = new QPlainTextEdit(top);
  notes_->setObjectName("Notes");
  notes_->setReadOnly(true);
  // 94 px is the tallest the notes get; placeWindow and renderNotes lower it through notesCap_ and
  // applyNotesHeight.
  notes_->setFixedHeight(94);
  notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  topLayout_->addWidget(notes_);
  cardLayout->addWidget(top);

  auto* body = new QWidget(card);
  body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  bodyLayout_ = new QVBoxLayout(body);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(6);
  status_ = new QPlainTextEdit(body);
  status_->setObjectName("Status");
  status_->setReadOnly(true);
  status_->setMinimumHeight(44);
  status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  status_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bodyLayout_->addWidget(status_, 1);
  spacerAbove_ = ExpandingSpacer(body);
  bodyLayout_->addWidget(spacerAbove_, 1);
  progress_ = new RoundedProgressBar(body);
  progress_->setFixedHeight(12);
  bodyLayout_->addWidget(progress_, 0);
  spacerBelow_ = ExpandingSpacer(body);
  bodyLayout_->addWidget(spacerBelow_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  secondary_ = new QPushButton(body);
  secondary_->setObjectName("Secondary");
  buttons->addWidget(secondary_);
  primary_ = new QPushButton(body);
  primary_->setObjectName("Primary");
  buttons->addWidget(primary_);
  bodyLayout_->addLayout(buttons);
  cardLayout->addWidget(body, 1);

  connect(primary_, &QPushButton::clicked, this, &UpdaterWindow::primaryClicked);
  connect(secondary_, &QPushButton::clicked, this, &UpdaterWindow::secondaryClicked);
}

// index is 1-based and compared with activeStep: lower indices, or a forced one, are green (done),
// the equal one is blue (current), and higher ones are grey. With activeStep 4, all three chips
// are green.
void UpdaterWindow::styleStepChip(QLabel* chip, int index, int activeStep, bool forcedDone) {
  const char* background;
  const char* text;
  const char* border;
  const char* weight;
  if (index < activeStep || forcedDone) {
    background = "#eaf7ef", text = "#24734b", border = "#c9e9d5", weight = "600";
  } else if (index == activeStep) {
    background = "#e9f2ff", text = "#175eaf", border = "#c9def9", weight = "600";
  } else {
    background = "#f4f6f9", text = "#8291a6", border = "#e8edf3", weight = "500";
  }
  chip->setStyleSheet(QString("background: %1; color: %2; border: 1px solid %3; border-radius: "
                              "7px; font-size: 12px; font-weight: %4;")
                          .arg(background, text, border, weight));
}

void UpdaterWindow::applyNotesHeight(int height) {
  // The minimum height stands in for the fixed height that setFixedHeight sets, so a render asking
  // for the same height leaves the widget untouched.
  height = std::min(height, notesCap_);  // never taller than the placement allowed
  if (notes_->minimumHeight() != height)
    notes_->setFixedHeight(height);
}

void UpdaterWindow::renderStage(const StageView& view) {
  view_ = view;
  renderNotes(view);
  renderSteps(view);
  renderBodyLayout(view.stage);
  renderButtons(view);
  renderStatus(view);
}

void UpdaterWindow::renderNotes(const StageView& view) {
  versionLabel_->setText(QString("v%1").arg(view.newVersion));
  // A memo that is empty or only whitespace shows a fixed sentence instead.
  const QString notes = view.memo.trimmed().isEmpty()
                            ? QString("No release notes are available for this update.")
                            : view.memo;
  // Setting the same text again would reset the notes and their scroll position on every render,
  // such as one for each download chunk.
  if (notes_->toPlainText() != notes)
    notes_->setPlainText(notes);
  // The manual-reinstall stages ask for 76 px and all others for 94 px, each capped by the
  // placement.
  applyNotesHeight(sendsToManualReinstall(view.stage) ? 76 : 94);
}

void UpdaterWindow::renderSteps(const StageView& view) {
  const int step = activeStep(view);
  // Chip 2 shows as done while step 1 is active once the old version was removed, for example
  // after a failed download that followed the uninstall: chip 1 is blue, chip 2 green and chip 3
  // grey.
  const bool stepTwoDone = view.wasUninstalled && step == 1;
  if (step == shownStep_ && stepTwoDone == shownStepTwoDone_)
    return;
  styleStepChip(stepChips_[0], 1, step, false);
  styleStepChip(stepChips_[1], 2, step, stepTwoDone);
  styleStepChip(stepChips_[2], 3, step, false);
  shownStep_ = step;
  shownStepTwoDone_ = stepTwoDone;
}

void UpdaterWindow::renderBodyLayout(UpdateStage stage) {
  // A running step shows a lower status box with the busy bar centred between two spacers.
  const bool busy = isBusyStage(stage);
  if (busy) {
    // These are the sizes placeWindow uses. A busy status box is 64 px at a window height of 370,
    // one pixel less for each pixel below that, and never under 40 (at 342: 36, so 40). A non-busy
    // box is 44 px from 348 up and shrinks the same way.
    status_->setMinimumHeight(std::max(64 - std::max(370 - height(), 0), 40));
    status_->setMaximumHeight(64);
  } else {
    status_->setMinimumHeight(std::max(44 - std::max(348 - height(), 0), 40));
    status_->setMaximumHeight(kNoLimit);
  }
  spacerAbove_->setVisible(busy);
  spacerBelow_->setVisible(busy);
  closeButton_->setEnabled(!busy);
}

void UpdaterWindow::renderButtons(const StageView& view) {
  // Every render starts with both buttons visible and enabled and the bar hidden; the show*
  // helpers then hide or relabel what the stage needs.
  progress_->hide();
  primary_->show();
  primary_->setEnabled(true);
  secondary_->show();
  secondary_->setEnabled(true);
  switch (view.stage) {
    case UpdateStage::kOffer:
    case UpdateStage::kReadyToUninstall:
    case UpdateStage::kDownloadFailed:
    case UpdateStage::kDownloadCancelled:
    case UpdateStage::kInstallPending:
      showChoice(view.stage);
      break;
    case UpdateStage::kDownloading:
      showDownload(view);
      break;
    case UpdateStage::kVerifying:
    case UpdateStage::kUninstalling:
    case UpdateStage::kInstalling:
      showRunningStep();
      break;
    case UpdateStage::kUninstallDelayed:
      showDelayedUninstall();
      break;
    case UpdateStage::kUninstallBlocked:
      showBlockedUninstall(view);
      break;
    case UpdateStage::kInstallNotConfirmed:
      showUnconfirmedInstall(view);
      break;
    case UpdateStage::kInstalled:
    case UpdateStage::kInstalledUnverified:
    case UpdateStage::kDriverIssue:
    case UpdateStage::kRestartRequired:
      showFinal(view.stage);
      break;
  }
}

void UpdaterWindow::showChoice(UpdateStage stage) {
  for (const ChoiceLabels& choice : kChoices) {
    if (choice.stage == stage) {
      primary_->setText(choice.primary);
      secondary_->setText(choice.secondary);
    }
  }
}

void UpdaterWindow::showDownload(const StageView& view) {
  primary_->hide();
  secondary_->setText("Cancel download");
  progress_->setRange(0, 100);
  // The value is a percentage of the installer size, rounded and clamped to 0..100. For example,
  // 30 MB of 120 MB gives 25. An unknown size (0) shows 0, and more bytes than the size show 100.
  const double share = view.installerSize > 0
                           ? static_cast<double>(view.bytesReceived) * 100.0 / view.installerSize
                           : 0.0;
  progress_->setValue(static_cast<int>(std::clamp(std::round(share), 0.0, 100.0)));
  progress_->show();
}

void UpdaterWindow::showRunningStep() {
  primary_->hide();
  secondary_->hide();
  showBusyBar();
}

void UpdaterWindow::showDelayedUninstall() {
  primary_->hide();
  secondary_->setText("Close updater");
  showBusyBar();
}

void UpdaterWindow::showBlockedUninstall(const StageView& view) {
  // The primary button is hidden when the view is unsafe, or when the old product is present
  // without a usable uninstaller. It reads "Retry uninstall" while the product is present and
  // usable. Once the product is gone, it reads "Check again" while the pending uninstaller's file
  // exists, and "Continue installation" otherwise.
  if (view.unsafe || (view.oldProductPresent && !view.usableUninstaller))
    primary_->hide();
  else if (view.oldProductPresent)
    primary_->setText("Retry uninstall");
  else
    primary_->setText(view.uninstallExeExists ? "Check again" : "Continue installation");
  secondary_->setText("Close");
}

void UpdaterWindow::showUnconfirmedInstall(const StageView& view) {
  // A damaged recovery leaves only Close. Otherwise an installer kept by a preview or found on
  // disk can be reopened; without one, it must be downloaded again.
  if (view.recoveryDamaged)
    primary_->hide();
  else
    primary_->setText(view.previewInstallerKept || view.installerFileExists ? "Reopen installer"
                                                                            : "Download again");
  secondary_->setText("Close");
}

void UpdaterWindow::showFinal(UpdateStage stage) {
  // Manual-reinstall stages keep only "Close updater" on the secondary button; kInstalled shows
  // "Done" and kInstalledUnverified "Close", each on the primary button alone.
  if (sendsToManualReinstall(stage)) {
    primary_->hide();
    secondary_->setText("Close updater");
  } else {
    primary_->setText(stage == UpdateStage::kInstalled ? "Done" : "Close");
    secondary_->hide();
  }
}

void UpdaterWindow::showBusyBar() {
  // The range 0..0 switches RoundedProgressBar to its sliding busy chunk.
  progress_->setRange(0, 0);
  progress_->show();
}

void UpdaterWindow::renderStatus(const StageView& view) {
  const QString text = stageStatusText(view);
  if (status_->toPlainText() != text)
    status_->setPlainText(text);

  const StatusTone tone = stageTone(view.stage);
  // The tone is cached as an int so that the style sheet, which makes Qt restyle the widget, is
  // set only when the tone changes.
  if (static_cast<int>(tone) != shownTone_) {
    const ToneColours colours = ColoursOf(tone);
    status_->setStyleSheet(QString("QPlainTextEdit { background: %1; color: %2; border: 1px solid "
                                   "%3; border-radius: 8px; padding: 7px; font-size: 12px; }")
                               .arg(colours.background, colours.text, colours.border));
    shownTone_ = static_cast<int>(tone);
  }
}

void UpdaterWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A zero-time single shot runs placeWindow from the event loop after the show has been handled,
  // so the sizes it sets apply to the shown window.
  QTimer::singleShot(0, this, [this] { placeWindow(); });
}

void UpdaterWindow::placeWindow() {
  // The screen under the mouse cursor is used, with the primary screen as fallback; with neither,
  // the window keeps its size and position.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  // The height is the screen's available height minus 8, kept within 340..370: a 1040 px area
  // gives 370 and a 350 px area gives 342.
  const int h = std::clamp(area.height() - 8, 340, 370);
  // The notes get what is left above 276 px, at least 64: 94 at 370 and 66 at 342.
  notesCap_ = std::max(h - 276, 64);
  notes_->setFixedHeight(notesCap_);
  if (sendsToManualReinstall(view_.stage))
    applyNotesHeight(76);
  if (isBusyStage(view_.stage))
    status_->setMinimumHeight(std::max(h - 306, 40));
  else
    status_->setMinimumHeight(std::max(44 - std::max(348 - h, 0), 40));
  const int spacing = h >= 348 ? 6 : 5;
  topLayout_->setSpacing(spacing);
  bodyLayout_->setSpacing(spacing);
  const int w = std::clamp(area.width() - 8, 400, 500);
  setFixedSize(w, h);
  // Activating the layout applies the new size now, so the card geometry read below is current.
  layout()->activate();

  const QWidget* card = findChild<QWidget*>("Card");
  const QRect cardRect = card ? card->geometry() : rect();
  // The card's geometry is relative to the window, so these offsets put the card's right and
  // bottom edges 2 px inside the area; the max keeps its left and top edges from passing the
  // area's left and top.
  move(std::max(area.left() - cardRect.left(), area.right() - cardRect.right() - 2),
       std::max(area.top() - cardRect.top(), area.bottom() - cardRect.bottom() - 2));
}

bool UpdaterWindow::closeRefused() const {
  const UpdateStage stage = view_.stage;
  // Verifying is refused only once an uninstall ran or was started; before that, a close during
  // verification goes on to the later checks.
  return stage == UpdateStage::kUninstalling || stage == UpdateStage::kInstalling ||
         (stage == UpdateStage::kVerifying && (view_.wasUninstalled || view_.uninstallLaunched));
}

bool UpdaterWindow::askClose(const QString& title, const QString& text, bool twoButtons) {
  QDialog dialog(this);
  buildStyledDialog(&dialog, this, title, text, twoButtons);
  // Returns true only for the accepting button: "Close updater" with two buttons, "OK" with one.
  return dialog.exec() == QDialog::Accepted;
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
  // A preview view acts on nothing, so its window closes without any checks.
  if (!view_.persist) {
    event->accept();
    return;
  }
  if (view_.stage == UpdateStage::kDownloading)
    cancelDownloadForClose();  // renders the stage it ends in before it returns
  if (closeRefused()) {
    event->ignore();
    askClose("Please wait",
             "This step is still running. You can close the updater when it finishes.", false);
    return;
  }
  const UpdateStage stage = view_.stage;
  // No confirmation is needed when nothing was uninstalled or launched, or when the stage is
  // final: installed, unverified, or one of the manual-reinstall stages.
  if ((!view_.wasUninstalled && !view_.uninstallLaunched) || stage == UpdateStage::kInstalled ||
      stage == UpdateStage::kInstalledUnverified || sendsToManualReinstall(stage)) {
    event->accept();
    return;
  }
  QString text;
  // A removed old version gets the rich-text notice with the web site. A possibly running
  // uninstall gets the reassuring sentence only when resume is registered and the last save
  // succeeded.
  if (view_.wasUninstalled)
    text = removedInstallationNotice();
  else if (view_.resumeRegistered && view_.lastSaveOk)
    text = "Uninstall may still be running. Closing this window will not stop it.";
  else
    text = "Uninstall may still be running. You may need to restart setup manually.";
  // closeRefused is checked again because exec() runs the event loop, during which a new stage may
  // have been rendered into view_.
  if (askClose("Close updater?", text, true) && !closeRefused())
    event->accept();
  else
    event->ignore();
}

}  // namespace updater
