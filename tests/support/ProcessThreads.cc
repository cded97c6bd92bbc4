/*
 * Reads /proc directly at the moment of each call, with no snapshot. A process or thread that ends
 * midway simply drops out. ReadStat parses one stat line into a ProcessStat, and ReadProcesses
 * runs it over each numeric /proc entry. The pid, name and parent it yields feed ChildNamed,
 * ProcessState and LivingDescendants.
 */
#include "tests/support/ProcessThreads.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace testing_support {
namespace {

struct ProcessStat {
  pid_t pid = 0;
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

// What /proc/<pid>/stat shows of one process; false when it is gone.
bool ReadStat(pid_t pid, ProcessStat* process) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // pid (comm) state ppid ...: the name may hold spaces and parentheses; it ends at the last ')'.
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  process->pid = pid;
  process->name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  return static_cast<bool>(rest >> process->state >> process->parent);
}

// Every process /proc lists now; one that ends while it is read is left out.
std::vector<ProcessStat> ReadProcesses() {
  std::vector<ProcessStat> processes;
  DIR* proc = opendir("/proc");
  if (!proc)
    return processes;
  while (dirent* entry = readdir(proc)) {
    // Non-numeric entries such as "self" convert to 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    ProcessStat process;
    if (pid > 0 && ReadStat(pid, &process))
      processes.push_back(std::move(process));
  }
  closedir(proc);
  return processes;
}

}  // namespace

int ThreadCount(pid_t pid) {
  int count = 0;
  if (DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    // Each entry not starting with '.' is a thread id; this skips "." and "..".
    while (dirent* entry = readdir(folder))
      count += entry->d_name[0] != '.';
    closedir(folder);
  }
  return count;
}

std::map<std::string, int> ThreadsByName(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::map<std::string, int> names;
  if (DIR* folder = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.')
        continue;
      std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
      std::string name;
      // getline drops the trailing newline of comm. A thread that ends before its comm opens is
      // not counted.
      if (std::getline(comm, name))
        ++names[name];
    }
    closedir(folder);
  }
  return names;
}

int ThreadsNamed(pid_t pid, const std::string& name) {
  const std::map<std::string, int> names = ThreadsByName(pid);
  const auto found = names.find(name);
  return found == names.end() ? 0 : found->second;
}

pid_t ChildNamed(pid_t parent, const std::string& prefix) {
  for (const ProcessStat& process : ReadProcesses()) {
    // The first match in the order /proc lists processes wins. An empty prefix matches any child.
    if (process.parent == parent && process.name.compare(0, prefix.size(), prefix) == 0)
      return process.pid;
  }
  return -1;
}

char ProcessState(pid_t pid) {
  ProcessStat process;
  return ReadStat(pid, &process) ? process.state : 0;
}

std::vector<pid_t> LivingDescendants(pid_t ancestor) {
  std::multimap<pid_t, const ProcessStat*> byParent;
  const std::vector<ProcessStat> processes = ReadProcesses();
  // The map holds pointers into processes, which lives until the walk ends.
  for (const ProcessStat& process : processes)
    byParent.emplace(process.parent, &process);
  std::vector<pid_t> below;
  std::vector<pid_t> parents = {ancestor};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = byParent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      // A zombie is still walked as a parent and only left out of the result. The ancestor itself
      // is never included.
      parents.push_back(it->second->pid);
      if (it->second->state != 'Z')
        below.push_back(it->second->pid);
    }
  }
  return below;
}

}  // namespace testing_support
