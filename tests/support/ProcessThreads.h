// What /proc shows of a process a test started, or of its children: how many of its threads
// bear a name, for tests that check which threads a program runs, and which processes run below
// it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The number of the process's threads; 0 when the process is gone. A thread counts from its
// start, before it may name itself.
int ThreadCount(pid_t pid);

// The process's threads by name, as /proc/<pid>/task/*/comm shows them (the kernel keeps the
// first 15 bytes of a name); empty when the process is gone.
std::map<std::string, int> ThreadsByName(pid_t pid);

// The number of the process's threads named `name` (as above); 0 when the process is gone.
int ThreadsNamed(pid_t pid, const std::string& name);

// The pid of a child of `parent` whose name begins with `prefix` (again at most 15 bytes count),
// or -1.
pid_t ChildNamed(pid_t parent, const std::string& prefix);

// The state letter /proc/<pid>/stat shows ('S' sleeping, 'T' stopped, 'Z' ended, not yet reaped),
// or 0 when the process is gone.
char ProcessState(pid_t pid);

// The processes below `ancestor` (its children, theirs, ...) that have not ended; zombies are left
// out. One reading of /proc: a process started meanwhile may be missing.
std::vector<pid_t> LivingDescendants(pid_t ancestor);

}  // namespace testing_support
