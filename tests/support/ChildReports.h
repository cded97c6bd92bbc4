// The sanitizer reports of the programs a test starts. A program's own exit code and standard
// error do not carry them to the test: one that ends with _exit or _Exit (the server, the harness
// programs, the launcher) skips the exit code ThreadSanitizer gives a run with a report and
// LeakSanitizer's check, one ended by a signal has none, and a test reads only the output lines it
// waits for. So in a test program built with a sanitizer, every program started below it (its
// children, their children, the programs the product's code starts) writes its reports to files
// in a folder of the test program's own, and a report there fails the test program.
//
// How: before main, log_path=<folder>/report is added to ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS
// and TSAN_OPTIONS in the environment, which each program started afterwards inherits and reads at
// its own start (the test program's own sanitizer has read its options already and goes on
// reporting on its standard error). After the last test, a GoogleTest environment's TearDown
// quotes each report file `report.<pid>` as a failure; CTest runs one test per test program run,
// so the failure is that test's. A test program run by a test (IsolatedRun) finds the folder set
// and leaves it to the test program above it. Linked into every tolvane_test program.
//
// Not covered: a program given an environment without these variables (what the console user's
// environment is made of), and a program still running after the last test.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The reports that programs started so far have written, each as "<file>:\n<text>", and removes
// them, so the end of the run does not report them again (for a test that starts a program to
// check its report). Empty in a build without a sanitizer. The test's thread.
std::vector<std::string> TakeChildReports();

}  // namespace testing_support
