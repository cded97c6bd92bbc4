// What oversized messages from the agent cost the host's memory: the real TolvaneSignalClient.dll
// in this process, the stand-in agent as a process of its own (so its buffers do not count, and
// its commands are written a megabyte at a time, so neither do this program's), oversized
// candidates sent to the library, then the memory of this process before and after.
//
//   signal_edge_memory_bench [--large N] [--large-mb M] [--members N]
//
// --large N (default 5): candidates of M MB (default 30), each beyond what the connection takes
// (refused from its frame header; the library dials again, 3 s each). --members N (default
// 2000): candidates of 300 KB, within the connection's limit but beyond the member's (dropped
// whole). After each batch a small candidate must still reach the host. Prints VmRSS and VmHWM.
// Run by hand; needs the agent's port 127.0.0.1:9002 free.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/SignalApi.h"
#include "platform/Module.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

std::atomic<int> g_candidates{0};

int OnCandidate(const char*, const char*, int, int, void*) {
  ++g_candidates;
  return 0;
}

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

void Show(const char* when) {
  std::printf("%-28s VmRSS %7ld KB  VmHWM %7ld KB\n", when, StatusKb("VmRSS"), StatusKb("VmHWM"));
  std::fflush(stdout);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One "send" command to the agent with a candidate of `bytes` letters.
bool SendCandidate(int agent, size_t bytes) {
  static const std::string chunk(1 << 20, 'a');
  const std::string head = R"(send {"type":"candidate","sdpMid":"0","candidate":")";
  if (!WriteAll(agent, head.data(), head.size()))
    return false;
  for (size_t left = bytes; left > 0;) {
    const size_t n = left < chunk.size() ? left : chunk.size();
    if (!WriteAll(agent, chunk.data(), n))
      return false;
    left -= n;
  }
  return WriteAll(agent, "\"}\n", 3);
}

// A small candidate after a batch: it reaches the host once the batch has been dealt with.
bool StillServed(int agent) {
  const int before = g_candidates;
  return testing_support::WaitUntil(
      [&] {
        SendCandidate(agent, 1);
        return testing_support::WaitUntil([&] { return g_candidates > before; }, 500, 10);
      },
      30000, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  int large = 5;
  int largeMb = 30;
  int members = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--large"))
      large = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--large-mb"))
      largeMb = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--members"))
      members = std::atoi(argv[i + 1]);
  }
  const std::string bin = TOLVANE_BIN_DIR;
  // The library writes its Signal.log in the current folder: a folder of the run's own.
  testing_support::TempFolder folder("signal-edge-");
  if (!folder.ok() || chdir(folder.path().c_str()) != 0) {
    std::fprintf(stderr, "no folder to run in\n");
    return 1;
  }
  // The agent reads its commands from a pipe; what it prints goes nowhere.
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string agentPath = bin + "/SignalAgent.exe";
  char* agentArgs[] = {const_cast<char*>(agentPath.c_str()), nullptr};
  pid_t agentPid = -1;
  if (posix_spawn(&agentPid, agentPath.c_str(), &actions, nullptr, agentArgs, environ) != 0) {
    std::fprintf(stderr, "the agent did not start\n");
    return 1;
  }
  close(in[0]);
  const int agent = in[1];
  signal(SIGPIPE, SIG_IGN);
  platform::Module library = platform::Module::Load(bin + "/TolvaneSignalClient.dll");
  auto init = library.FindFunction<InitSarvonSignalClientFn>("InitSarvonSignalClient");
  SignalApi api{};
  api.version = kSignalApiVersion;
  if (!init || !init(&api)) {
    std::fprintf(stderr, "the library did not start\n");
    return 1;
  }
  static SignalCallbacks table{};
  table.OnRemoteCandidate = OnCandidate;
  api.SetCallbacks(&table, nullptr);
  if (!StillServed(agent)) {
    std::fprintf(stderr, "the library did not connect\n");
    return 1;
  }
  Show("connected");
  for (int i = 0; i < members; ++i)
    SendCandidate(agent, 300 * 1024);
  if (!StillServed(agent))
    return 2;
  Show(("after " + std::to_string(members) + " x 300 KB").c_str());
  for (int i = 0; i < large; ++i) {
    SendCandidate(agent, static_cast<size_t>(largeMb) << 20);
    if (!StillServed(agent))
      return 3;
  }
  Show(("after " + std::to_string(large) + " x " + std::to_string(largeMb) + " MB").c_str());
  std::printf("candidates handed on: %d (only the small ones)\n", g_candidates.load());
  close(agent);  // the agent ends at the end of its input
  waitpid(agentPid, nullptr, 0);
  folder.Remove();
  std::_Exit(0);  // the library's connection thread is left to the exit
}
