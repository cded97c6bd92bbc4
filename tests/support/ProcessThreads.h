// What /proc shows of a process a test started, or of its children: how many of its threads
// bear a name, for tests that check which threads a program runs.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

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

}  // namespace testing_support
