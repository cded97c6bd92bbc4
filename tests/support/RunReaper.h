// The programs a test program starts, and the temporary folders it makes, end with it however it
// ends: its last test passed or failed, it crashed, a person stopped it (SIGINT to its group,
// SIGTERM), or CTest's timeout killed the process CTest started (SIGKILL). Linked into every test
// program (an object library; it has no interface to call).
//
// How: before main, the process CTest started (the waiter) starts a reaper through a process
// that ends at once, so the reaper is not below the waiter (on a timeout CTest stops the waiter and
// kills every process below it); the reaper forks the process that runs the tests.
// - The reaper is a child subreaper (PR_SET_CHILD_SUBREAPER): whatever the tests start stays below
//   it even when its parent ends (a daemon that forks twice, a server whose launcher was killed).
//   It leads a process group of its own, so a signal to the tests' group does not reach it.
// - It ends the run when the tests end, when it is sent SIGINT, SIGTERM, SIGHUP or SIGQUIT, or when
//   the waiter goes (the waiter's end of a pipe closes, even on SIGKILL): SIGTERM to every
//   process below it, SIGKILL after kRunReaperGraceMs to what is left and to what comes back to it,
//   until nothing is left; then it removes the run's folder and hands the tests' wait status to the
//   waiter.
// - The waiter ends as the tests did (their exit code, or their signal). On SIGINT, SIGTERM,
//   SIGHUP or SIGQUIT it has the run ended, waits for the reaper and then ends by that signal, so
//   whoever sees it end finds nothing left; after a SIGKILL the reaper finishes a moment later.
// - A stop signal the program was started ignoring (nohup, a shell's background job) or holding
//   blocked stays so in the waiter, the reaper and the tests: it ends nothing, as without a reaper.
//   SIGCHLD ignored at the start is given back to the tests only.
// - The reaper alone writes to the waiter, in order: that it has started (with a descriptor of
//   its process), then the tests' wait status.
// The run's folder, <$TMPDIR, or /tmp>/tolvane-run-XXXXXX made absolute, is the tests' TMPDIR:
// TempFolder and every program that honours TMPDIR (a death test's child, a browser) make their
// folders in it.
// A test program that a test starts (a death test's child, IsolatedRun's) finds the run set
// (kRunFolderVariable, TempFolder.h) and stays inside it.
//
// Not covered: a SIGKILL of the reaper itself, and a process that changes its user. Without a
// run folder or a fork the tests run as before, with a warning.
#pragma once

namespace testing_support {

// How long the processes left at a run's end have between SIGTERM and SIGKILL.
constexpr int kRunReaperGraceMs = 2000;

}  // namespace testing_support
