// Stands in for TolvaneServer.exe in the daemon's tests. At start it appends one line to
// "server-starts.log" in its own folder: "<pid> <argument count> <nice> <current folder>", then
// waits until it is ended.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

int main(int argc, char** argv) {
  (void)argv;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0)
    return 2;
  std::string folder(exe, static_cast<size_t>(n));
  folder.resize(folder.find_last_of('/') + 1);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr)
    cwd[0] = '\0';
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  const std::string line = std::to_string(getpid()) + " " + std::to_string(argc - 1) + " " +
                           std::to_string(nice) + " " + cwd + "\n";
  const int fd =
      open((folder + "server-starts.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return 3;
  close(fd);
  while (true)
    pause();
}
