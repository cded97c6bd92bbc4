// The stage machine alone, with no window and no widget application: the first stage it chooses
// at start and on resume, the stage its watched setup leads to, and what its buttons do. Each case
// runs on an update bench of its own (see UpdateBench.h); every stage reached must also be the one
// saved in state.ini.
#include "updater/stages/UpdateStageMachine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "updater/core/RecoveryState.h"
#include "updater/stages/tests/UpdateBench.h"

namespace updater {
namespace {

constexpr int kStepMs = 20000;  // bound of one step of the machine (a verification, a process)

const char kMismatch[] =
    "Setup completed and installed version 2.0.1, but this update expected 2.0.2. Check the "
    "installer package.";

// Runs one machine on a bench and waits until it settles: its last stage change is not the
// verification, and no verification is left to end.
class WatchedMachine {
 public:
  WatchedMachine(test::UpdateBench& bench, bool persist)
      : machine_(bench.info, persist, bench.workDir, bench.timeouts) {
    QObject::connect(&machine_, &UpdateStageMachine::stageChanged,
                     [this](UpdateStage stage) { settled_ = stage != UpdateStage::kVerifying; });
    QObject::connect(&machine_, &UpdateStageMachine::closeRequested, [this] { ++closes_; });
  }

  bool Settle() {
    return QTest::qWaitFor([this] { return settled_; }, kStepMs);
  }
  // Waits for the next stage change that settles.
  bool Next() {
    settled_ = false;
    return Settle();
  }

  UpdateStageMachine& machine() { return machine_; }
  int closes() const { return closes_; }

 private:
  UpdateStageMachine machine_;
  bool settled_ = false;
  int closes_ = 0;
};

void CorruptInstaller(test::UpdateBench& b) {
  QFile file(b.workDir + "/Tolvane_setup.exe");
  file.open(QIODevice::ReadWrite);
  file.seek(100);
  file.write("x");
}

// A state.ini of a run interrupted by a sign-out; appPath names the installed old version unless
// gone, then a folder with nothing in it.
RecoveryState Interrupted(const test::UpdateBench& b, bool gone) {
  RecoveryState s;
  s.stage = UpdateStage::kUninstalling;
  const QString dir = gone ? b.root + "/Gone" : b.installDir;
  s.appPath = dir + "/Tolvane.exe";
  s.originalDir = dir;
  s.newVersion = b.info.new_version;
  s.installerUrl = b.info.installer_url;
  s.installerSha256 = b.info.installer_sha256;
  s.installerSize = b.info.installer_size;
  return s;
}

void Save(const test::UpdateBench& b, const RecoveryState& s) {
  ASSERT_TRUE(saveRecoveryState(recoveryStatePath(b.workDir), s));
}

struct StartCase {
  const char* name;
  void (*arrange)(test::UpdateBench&);
  bool resume;
  UpdateStage stage;
  const char* message;
  bool runOnce;  // the RunOnce value is set afterwards
  bool persist = true;
};

// Names the case in CTest's list rather than its bytes.
void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

class FirstStageTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(FirstStageTest, FollowsWhatIsOnTheMachine) {
  const StartCase& c = GetParam();
  test::UpdateBench bench;
  ASSERT_TRUE(bench.Prepare());
  c.arrange(bench);
  WatchedMachine run(bench, c.persist);
  run.machine().start(c.resume);
  ASSERT_TRUE(run.Settle()) << stageNumber(run.machine().stage());
  EXPECT_EQ(stageNumber(run.machine().stage()), stageNumber(c.stage))
      << run.machine().message().toStdString();
  EXPECT_EQ(run.machine().message(), QString(c.message));
  EXPECT_EQ(test::RunOnceSet(), c.runOnce);
  const QString saved = recoveryStatePath(bench.workDir);
  if (c.persist)
    EXPECT_EQ(loadRecoveryState(saved).stage, c.stage);
  else
    EXPECT_FALSE(QFile::exists(saved));
}

const StartCase kStartCases[] = {
    {"NoInstallerOffersTheUpdate",
     [](test::UpdateBench& b) { QFile::remove(b.workDir + "/Tolvane_setup.exe"); }, false,
     UpdateStage::kOffer, "", false},
    {"ASoundSavedInstallerNeedsNoDownload", [](test::UpdateBench&) {}, false,
     UpdateStage::kReadyToUninstall, "", false},
    {"ACorruptSavedInstallerOffersTheDownload", CorruptInstaller, false, UpdateStage::kOffer, "",
     false},
    {"APreviewSavesNothing", [](test::UpdateBench&) {}, false, UpdateStage::kOffer, "", false,
     false},
    {"AWorkFolderInsideTheOldInstallationIsRefused",
     [](test::UpdateBench& b) {
       b.workDir = b.installDir + "/updater";
       QDir().mkpath(b.workDir);
     },
     false, UpdateStage::kUninstallBlocked,
     "The updater is inside the old app's installation folder. Start it through UpDate.exe "
     "instead.",
     false},
    {"TheVersionAlreadyInstalledGoesToTheFinalChecks",
     [](test::UpdateBench& b) { b.info.new_version = "2.0.1"; }, false,
     UpdateStage::kRestartRequired, "", false},
    {"ADamagedStateEndsTheResume",
     [](test::UpdateBench& b) {
       RecoveryState s = Interrupted(b, false);
       s.installerUrl = "http://example.com/Tolvane_setup.exe";
       Save(b, s);
     },
     true, UpdateStage::kInstallNotConfirmed,
     "Recovery information is damaged. The update cannot continue safely. Reinstall Tolvane "
     "from an official source.",
     false},
    {"AReportedMismatchIsShownAgain",
     [](test::UpdateBench& b) {
       RecoveryState s = Interrupted(b, false);
       s.stage = UpdateStage::kInstalledUnverified;
       Save(b, s);
     },
     true, UpdateStage::kInstalledUnverified, kMismatch, false},
    {"AnUninstallStartedAndNotFinishedIsReported",
     [](test::UpdateBench& b) {
       RecoveryState s = Interrupted(b, false);
       s.uninstallLaunched = true;
       Save(b, s);
     },
     true, UpdateStage::kUninstallBlocked,
     "The previous uninstall was interrupted or did not finish. Check the old installation "
     "before retrying.",
     true},
    {"AGoneVersionWhoseUninstallerRemainsWaitsForIt",
     [](test::UpdateBench& b) {
       RecoveryState s = Interrupted(b, true);
       s.uninstallExe = b.installDir + "/unins000.exe";
       Save(b, s);
     },
     true, UpdateStage::kUninstallBlocked,
     "The old uninstaller is still removing files. Try again later or restart Windows.", true},
    {"AGoneVersionGoesOnToSetup", [](test::UpdateBench& b) { Save(b, Interrupted(b, true)); }, true,
     UpdateStage::kInstallPending, "The old version was removed. You can continue installing.",
     true},
    {"ARemovedVersionFoundAgainMeansSetupIsIncomplete",
     [](test::UpdateBench& b) {
       RecoveryState s = Interrupted(b, false);
       s.wasUninstalled = true;
       Save(b, s);
     },
     true, UpdateStage::kInstallNotConfirmed,
     "The old version was removed, but the new installation is incomplete. Reopen the installer "
     "to finish setup.",
     true},
    {"AnUntouchedOldVersionIsReadyToUninstall",
     [](test::UpdateBench& b) { Save(b, Interrupted(b, false)); }, true,
     UpdateStage::kReadyToUninstall, "", false},
    {"AChangedInstallerMustBeDownloadedAgain",
     [](test::UpdateBench& b) {
       Save(b, Interrupted(b, false));
       CorruptInstaller(b);
     },
     true, UpdateStage::kDownloadFailed,
     "The installer must be downloaded again: The SHA-256 hash does not match.", false},
};

INSTANTIATE_TEST_SUITE_P(StartAndResume,
                         FirstStageTest,
                         ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(UpdateStageMachineTest, ASetupThatEndsBadlyLeavesTheUpdateUnconfirmed) {
  struct Case {
    const char* outcome;
    const char* message;
  } const cases[] = {
      {"fail", "Setup exited with code 3. It may have been canceled or failed."},
      {"crash", "Setup exited with code 139. It may have been canceled or failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    test::UpdateBench bench;
    ASSERT_TRUE(bench.Prepare());
    WatchedMachine run(bench, true);
    run.machine().start(false);
    ASSERT_TRUE(run.Settle());
    ASSERT_EQ(run.machine().stage(), UpdateStage::kReadyToUninstall);
    // The old version goes; then the setup fails.
    bench.Control("Setup/Outcome", c.outcome);
    bench.Control("Setup/ExitCode", 3);
    run.machine().primary();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return run.machine().stage() == UpdateStage::kInstallNotConfirmed; }, kStepMs))
        << stageNumber(run.machine().stage()) << " " << run.machine().message().toStdString();
    EXPECT_EQ(run.machine().message(), c.message);
    EXPECT_TRUE(test::RunOnceSet());  // the old version is gone: come back after sign-in
    EXPECT_TRUE(run.machine().view().wasUninstalled);
  }
}

TEST(UpdateStageMachineTest, ButtonsCloseOnlyWhereTheUpdateLetsThem) {
  test::UpdateBench bench;
  ASSERT_TRUE(bench.Prepare());
  {
    // A final stage: Primary and Secondary both close.
    bench.info.new_version = "2.0.1";
    WatchedMachine run(bench, true);
    run.machine().start(false);
    ASSERT_EQ(run.machine().stage(), UpdateStage::kRestartRequired);
    run.machine().primary();
    run.machine().secondary();
    EXPECT_EQ(run.closes(), 2);
  }
  bench.info.new_version = "2.0.2";
  {
    // A damaged resume: Primary does nothing, closing is all that is left.
    RecoveryState s = Interrupted(bench, false);
    s.installerUrl = "http://example.com/Tolvane_setup.exe";
    Save(bench, s);
    WatchedMachine run(bench, true);
    run.machine().start(true);
    ASSERT_EQ(run.machine().stage(), UpdateStage::kInstallNotConfirmed);
    run.machine().primary();
    EXPECT_EQ(run.machine().stage(), UpdateStage::kInstallNotConfirmed);
    EXPECT_EQ(run.closes(), 0);
    run.machine().secondary();
    EXPECT_EQ(run.closes(), 1);
  }
  {
    // A preview acts on no button.
    WatchedMachine run(bench, false);
    run.machine().start(false);
    run.machine().primary();
    run.machine().secondary();
    EXPECT_EQ(run.machine().stage(), UpdateStage::kOffer);
    EXPECT_EQ(run.closes(), 0);
  }
}

}  // namespace
}  // namespace updater
