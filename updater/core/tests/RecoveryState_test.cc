/*
 * Tests of the recovery state file. A state full of edge values is saved, saved again with
 * changes, and read back field by field. A save onto a folder must report failure, and a missing
 * file must read as defaults that are not sound. A table of single-field changes to a sound state
 * pins down which ones isRecoveryStateSound accepts.
 */
#include "updater/core/RecoveryState.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/support/TempFolder.h"

namespace updater {
namespace {

// Builds a state that isRecoveryStateSound accepts, as the "as saved" case checks. Its values sit
// at the edges: a size above 32 bits, the largest 32-bit pid, the largest 64-bit start time, and a
// memo with a line break, '=', brackets and quotes. A field that the file format truncates or
// misparses fails the round trip.
RecoveryState Sound() {
  RecoveryState s;
  s.stage = UpdateStage::kUninstalling;
  s.appPath = "/opt/Tolvane/Tolvane.exe";  // need not exist: the old version may be gone
  s.newVersion = "2.0.2";
  s.installerUrl = "https://example.com/setup.exe";
  // 64 upper-case hex digits; the table below shows that the same digest in lower case is refused.
  s.installerSha256 = QString(64, 'A');
  s.installerSize = 5000000000;
  s.memo = "line one\nline two = with [brackets] and \"quotes\"";
  s.originalDir = "/opt/Tolvane";
  s.uninstallExe = "/opt/Tolvane/unins000.exe";
  s.wasUninstalled = true;
  s.uninstallLaunched = true;
  s.uninstallPid = 4294967295u;
  s.uninstallStartTime = 18446744073709551615ull;
  return s;
}

TEST(RecoveryStateTest, EveryFieldSurvivesARoundTrip) {
  testing_support::TempFolder folder("recovery-");
  const QString path = recoveryStatePath(QString::fromStdString(folder.path()));
  const RecoveryState saved = Sound();
  ASSERT_TRUE(saveRecoveryState(path, saved));
  // A second save rewrites every key.
  RecoveryState changed = saved;
  // Changing the stage and emptying uninstallExe proves the second save replaces the old values:
  // the empty path must read back empty, not as the first save's path.
  changed.stage = UpdateStage::kInstallPending;
  changed.uninstallExe.clear();
  ASSERT_TRUE(saveRecoveryState(path, changed));
  const RecoveryState loaded = loadRecoveryState(path);
  EXPECT_EQ(loaded.stage, UpdateStage::kInstallPending);
  EXPECT_EQ(loaded.appPath, saved.appPath);
  EXPECT_EQ(loaded.newVersion, saved.newVersion);
  EXPECT_EQ(loaded.installerUrl, saved.installerUrl);
  EXPECT_EQ(loaded.installerSha256, saved.installerSha256);
  EXPECT_EQ(loaded.installerSize, saved.installerSize);
  EXPECT_EQ(loaded.memo, saved.memo);
  EXPECT_EQ(loaded.originalDir, saved.originalDir);
  EXPECT_EQ(loaded.uninstallExe, "");
  EXPECT_EQ(loaded.wasUninstalled, true);
  EXPECT_EQ(loaded.uninstallLaunched, true);
  EXPECT_EQ(loaded.uninstallPid, saved.uninstallPid);
  EXPECT_EQ(loaded.uninstallStartTime, saved.uninstallStartTime);
  // Still sound with no uninstallExe, so soundness does not depend on that field.
  EXPECT_TRUE(isRecoveryStateSound(loaded));
}

TEST(RecoveryStateTest, AStateThatCannotBeWrittenReportsIt) {
  testing_support::TempFolder folder("recovery-");
  const QString path = recoveryStatePath(QString::fromStdString(folder.path()));
  // With a directory at the file's path, the file cannot be opened for writing, and the save must
  // return false rather than claim success.
  ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file should be
  EXPECT_FALSE(saveRecoveryState(path, Sound()));
}

TEST(RecoveryStateTest, AMissingFileReadsAsDefaultsAndIsDamaged) {
  // The parent folder does not exist either. The defaults (stage kOffer, empty appPath) must be
  // judged unsound, so nothing is resumed from them.
  const RecoveryState s = loadRecoveryState("/nonexistent/state.ini");
  EXPECT_EQ(s.stage, UpdateStage::kOffer);
  EXPECT_TRUE(s.appPath.isEmpty());
  EXPECT_FALSE(isRecoveryStateSound(s));
}

// Each case applies one change to Sound(). originalDir may differ from the app's folder in case, a
// trailing slash or an uncleaned ".." ("/opt/x/../Tolvane" resolves to "/opt/Tolvane") and still
// pass, but a different folder fails.
TEST(RecoveryStateTest, SoundnessRules) {
  struct Case {
    const char* name;
    void (*change)(RecoveryState*);
    bool sound;
  } const cases[] = {
      {"as saved", [](RecoveryState*) {}, true},
      {"folder differs in case only", [](RecoveryState* s) { s->originalDir = "/OPT/tolvane/"; },
       true},
      {"folder not cleaned", [](RecoveryState* s) { s->originalDir = "/opt/x/../Tolvane"; }, true},
      {"other folder", [](RecoveryState* s) { s->originalDir = "/opt/Other"; }, false},
      {"relative app", [](RecoveryState* s) { s->appPath = "Tolvane.exe"; }, false},
      {"relative folder", [](RecoveryState* s) { s->originalDir = "opt/Tolvane"; }, false},
      {"blank version", [](RecoveryState* s) { s->newVersion = " "; }, false},
      {"plain http", [](RecoveryState* s) { s->installerUrl = "http://example.com/s.exe"; }, false},
      {"no host", [](RecoveryState* s) { s->installerUrl = "https:///s.exe"; }, false},
      {"size zero", [](RecoveryState* s) { s->installerSize = 0; }, false},
      {"lower-case digest", [](RecoveryState* s) { s->installerSha256 = QString(64, 'a'); }, false},
  };
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share one EXPECT.
    SCOPED_TRACE(c.name);
    RecoveryState s = Sound();
    c.change(&s);
    EXPECT_EQ(isRecoveryStateSound(s), c.sound);
  }
}

}  // namespace
}  // namespace updater
