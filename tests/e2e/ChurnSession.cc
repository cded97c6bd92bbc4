#include "tests/e2e/ChurnSession.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rtc/tests/session/GstAnswerer.h"
#include "tests/e2e/InstallFolder.h"
#include "tests/e2e/PageClient.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSecret[] = "churn-telemetry-secret";
constexpr char kLauncherKey[] = "00112233445566778899aabbccddeeff";
constexpr int kAgentPort = 9002;
// The agent closes a client on the server this long after its page went, unless the server has
// closed the session itself.
constexpr int kCloseGraceMs = 300;
// Steps of a session set-up take well under a second on a quiet machine; these bounds leave room
// for a loaded one.
constexpr int kStepMs = 20000;

// The pid of the child of `parent` whose name begins with `name`, or -1.
pid_t ChildNamed(pid_t parent, const std::string& name) {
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
    if (ppid == parent && line.compare(open + 1, name.size(), name) == 0) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

std::string Tail(const testing_support::LineProgram& program, const std::string& what) {
  const std::vector<std::string> lines = program.Lines();
  std::string text = what + ":\n";
  for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
    text += "  " + lines[i].substr(0, 300) + "\n";
  return text;
}

}  // namespace

ChurnSession::Ending ChurnSession::MixedEnding(int i, bool lost) {
  if (lost && i % 50 == 25)
    return Ending::kLost;
  switch (i % 10) {
    case 2:
      return Ending::kBeforeAnswer;
    case 5:
      return Ending::kAfterAnswer;
    case 8:
      return Ending::kKilled;
    default:
      return Ending::kLeaves;
  }
}

ChurnSession::ChurnSession() = default;

ChurnSession::~ChurnSession() {
  launcher_.Stop();
  agent_.Stop();
  telemetry_.Stop();
}

bool ChurnSession::Start(std::string* error) {
  if (!folder_.ok()) {
    *error = "no temporary folder";
    return false;
  }
  bin_ = MakeInstallFolder(folder_.path(), kSecret, "current 640 480 60\nmode 640 480 60\n");
  // No display: the video stand-in sends its test pattern.
  unsetenv("DISPLAY");

  GstAnswerer::InitGStreamer();
  if (!pulse_.Start(error))
    return false;
  setenv("PULSE_SERVER", pulse_.Server().c_str(), 1);
  if (!telemetry_.Start(bin_ + "/TelemetryService.exe",
                        {"--secret", kSecret, "--address", "127.0.0.1"}) ||
      telemetry_.WaitForText("listening", 10000) < 0) {
    *error = Tail(telemetry_, "telemetry service does not start");
    return false;
  }
  if (!agent_.Start(bin_ + "/SignalAgent.exe",
                    {"--relay", TOLVANE_CLIENT_PAGE_DIR, "--bitrate", "2000", "--close-grace-ms",
                     std::to_string(kCloseGraceMs)}) ||
      agent_.WaitForText("listening", 10000) < 0) {
    *error = Tail(agent_, "agent does not start");
    return false;
  }
  if (!launcher_.Start(bin_ + "/Launcher.exe", {bin_ + "/TolvaneServer.exe"}, {}, folder_.path())) {
    *error = "launcher does not start";
    return false;
  }
  // The server is up once the agent has acknowledged its session key.
  if (agent_.WaitForText(R"(sent "{\"sk\")", 30000) < 0) {
    *error = "server does not come up\n" + Dump();
    return false;
  }
  server_ = ChildNamed(launcher_.pid(), "TolvaneServer");
  if (server_ <= 0) {
    *error = "no server process under the launcher";
    return false;
  }
  if (!launcher_.Command(std::string("key ") + kLauncherKey)) {
    *error = "launcher takes no command";
    return false;
  }
  return true;
}

bool ChurnSession::WaitForAgent(const std::string& text,
                                size_t from,
                                int timeoutMs,
                                std::string* error) {
  if (agent_.WaitForText(text, timeoutMs, from) >= 0)
    return true;
  *error = "the agent did not say \"" + text + "\"\n" + Dump();
  return false;
}

bool ChurnSession::RunClient(Ending ending, std::string* error) {
  const size_t from = agent_.LineCount();
  PageClient page(/*answer=*/ending != Ending::kBeforeAnswer);
  if (!page.Connect("127.0.0.1", kAgentPort, kStepMs)) {
    *error = "page does not connect\n" + Dump();
    return false;
  }
  // A client that comes while the server still serves the last one is announced once the server
  // has closed that session.
  if (!page.WaitForOffer(kStepMs + kLivenessMs)) {
    *error = "no offer\n" + Dump();
    return false;
  }
  switch (ending) {
    case Ending::kBeforeAnswer:
      page.Leave();
      break;
    case Ending::kAfterAnswer:
      if (!page.WaitForAnswerSent(kStepMs)) {
        *error = "no answer\n" + Dump();
        return false;
      }
      page.Leave();
      break;
    case Ending::kLeaves:
    case Ending::kKilled:
    case Ending::kLost:
      if (!page.WaitForMedia(kStepMs)) {
        *error = "no media\n" + Dump();
        return false;
      }
      if (ending == Ending::kLeaves) {
        page.Leave();
      } else if (ending == Ending::kKilled) {
        page.Vanish();
      } else {
        page.LoseMedia();
        if (!WaitForAgent("ice_close", from, kLivenessMs + kStepMs, error))
          return false;
        page.Leave();
      }
      break;
  }
  // The next page is taken only once the agent has let this one go.
  return WaitForAgent("page-close", from, kStepMs, error);
}

bool ChurnSession::WaitForStoppedPeers(int count, int timeoutMs, std::string* error) {
  // The server's log lines come on its standard output, which the launcher passes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t from = 0;
  for (int stopped = 0; stopped < count; ++stopped) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int line = launcher_.WaitForText("DoZMarlPeerClosed: peer of client session",
                                           std::max<int>(0, static_cast<int>(left.count())), from);
    if (line < 0) {
      *error = "the server has told of " + std::to_string(stopped) + " stopped peers, not " +
               std::to_string(count) + "\n" + Dump();
      return false;
    }
    from = static_cast<size_t>(line) + 1;
  }
  return true;
}

bool ChurnSession::Sample(Usage* usage) const {
  const std::string proc = "/proc/" + std::to_string(server_);
  std::ifstream status(proc + "/status");
  if (!status)
    return false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      usage->rssKb = std::atol(line.c_str() + 6);
    else if (line.compare(0, 8, "Threads:") == 0)
      usage->threads = std::atoi(line.c_str() + 8);
  }
  DIR* fds = opendir((proc + "/fd").c_str());
  if (!fds)
    return false;
  int count = 0;
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  closedir(fds);
  usage->fds = count;
  return true;
}

std::string ChurnSession::Dump() const {
  return Tail(agent_, "agent") + Tail(launcher_, "launcher and server");
}

}  // namespace e2e
