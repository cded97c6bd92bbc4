#include "tests/support/ProcessThreads.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

int ThreadCount(pid_t pid) {
  int count = 0;
  if (DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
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
  DIR* proc = opendir("/proc");
  if (!proc)
    return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0)
      continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold spaces and parentheses; it ends at the last ')'.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.compare(open + 1, prefix.size(), prefix) == 0) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace testing_support
