#include "tests/e2e/ChurnSession.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "platform/PlatformRoot.h"
#include "rtc/tests/session/ChromiumProcess.h"
#include "rtc/tests/session/GstAnswerer.h"
#include "tests/e2e/InstallFolder.h"
#include "tests/e2e/PageClient.h"
#include "tests/e2e/PageMessage.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/Wait.h"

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
// Headless Chromium takes up to 18 s to start and open the agent's page while the sanitizer runs
// load the machine (load 30); the bound guards against a browser that never comes.
constexpr int kBrowserStartMs = 60000;
// The agent's command that closes the client on the server with the signalling library's
// fall-back close.
constexpr char kPcDisconnect[] = R"(send {"type":"PC_disconnect"})";
// What the agent prints when the server's signalling library reports ICE connected.
constexpr char kIceConnect[] = "ice_connect";
// The server's line when it has stopped a client's peer.
constexpr char kPeerStopped[] = "DoZMarlPeerClosed: peer of client session";

struct EndingNameEntry {
  ChurnSession::Ending ending;
  const char* name;
};
constexpr EndingNameEntry kEndingNames[] = {
    {ChurnSession::Ending::kBeforeAnswer, "before-answer"},
    {ChurnSession::Ending::kAfterAnswer, "after-answer"},
    {ChurnSession::Ending::kLeaves, "leaves"},
    {ChurnSession::Ending::kKilled, "killed"},
    {ChurnSession::Ending::kLost, "lost"},
    {ChurnSession::Ending::kPcDisconnect, "pc-disconnect"},
};

// The kind of one open descriptor of a process, from its link in /proc/<pid>/fd.
enum class FdKind { kEventfd, kSocket, kPipe, kOther };

FdKind KindOf(const std::string& link) {
  if (link == "anon_inode:[eventfd]")
    return FdKind::kEventfd;
  if (link.compare(0, 7, "socket:") == 0)
    return FdKind::kSocket;
  if (link.compare(0, 5, "pipe:") == 0)
    return FdKind::kPipe;
  return FdKind::kOther;
}

// A thread only a live peer runs: webrtcbin's own two and RTCP's. (Its streaming threads come
// from GLib's shared pool and keep their pad's name while they idle there, up to 15 s after the
// peer has gone. The SCTP stack's timer thread is the process's: rtc/gst/SctpStackHold.h.)
bool IsPeerThread(const std::string& name) {
  return name == "webrtc:pc" || name == "webrtc:ice" || name.compare(0, 11, "rtpsession-") == 0;
}

// What each descriptor of a process points at ("socket:[123]", "pipe:[45]", ...); false when the
// process is gone. A descriptor closed between the listing and its link is left out.
bool FdTargets(pid_t pid, std::vector<std::string>* targets) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (!fds)
    return false;
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.')
      continue;
    char link[256];
    const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), link, sizeof(link) - 1);
    if (n >= 0)
      targets->emplace_back(link, static_cast<size_t>(n));
  }
  closedir(fds);
  return true;
}

// The local address of each socket a process holds, as /proc shows it ("udp 0A C80001:D261";
// addresses in hex, as the kernel writes them), so that a socket left behind can be matched
// with the candidates in the server's log.
std::string SocketAddresses(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::map<std::string, std::string> local;  // inode -> "udp <state> <address>"
  for (const char* table : {"udp", "udp6", "tcp", "tcp6"}) {
    std::ifstream in(proc + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      local[inode] = std::string(table) + " " + state + " " + address;
    }
  }
  std::string text;
  std::vector<std::string> targets;
  FdTargets(pid, &targets);
  for (const std::string& target : targets) {
    if (target.compare(0, 8, "socket:[") != 0)
      continue;
    const auto found = local.find(target.substr(8, target.size() - 9));
    text +=
        (text.empty() ? "" : ", ") + (found == local.end() ? std::string("other") : found->second);
  }
  return text;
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
    case 7:
      return Ending::kPcDisconnect;
    case 8:
      return Ending::kKilled;
    default:
      return Ending::kLeaves;
  }
}

const char* ChurnSession::EndingName(Ending ending) {
  for (const EndingNameEntry& entry : kEndingNames) {
    if (entry.ending == ending)
      return entry.name;
  }
  return "?";
}

bool ChurnSession::ParseEnding(const std::string& name, Ending* ending) {
  for (const EndingNameEntry& entry : kEndingNames) {
    if (name == entry.name) {
      *ending = entry.ending;
      return true;
    }
  }
  return false;
}

std::string ChurnSession::Show(const Usage& u) {
  return std::to_string(u.rssKb / 1024) + " MB, " + std::to_string(u.fds) + " fds (eventfd " +
         std::to_string(u.eventfds) + ", socket " + std::to_string(u.sockets) + ", pipe " +
         std::to_string(u.pipes) + ", other " + std::to_string(u.otherFds) + "), " +
         std::to_string(u.threads) + " threads (" + std::to_string(u.peerThreads) + " a peer's, " +
         std::to_string(u.sctpTimers) + " SCTP timer)";
}

bool ChurnSession::Within(const Usage& now, const Usage& base, int spare, long spareRssKb) {
  return now.eventfds <= base.eventfds + spare && now.sockets <= base.sockets + spare &&
         now.pipes <= base.pipes + spare && now.otherFds <= base.otherFds + spare &&
         now.threads <= base.threads + spare && now.peerThreads <= base.peerThreads + spare &&
         now.rssKb <= base.rssKb + spareRssKb && now.sctpTimers == 1;
}

ChurnSession::ChurnSession() = default;

ChurnSession::~ChurnSession() {
  launcher_.Stop();
  agent_.Stop();
  telemetry_.Stop();
}

bool ChurnSession::Start(std::string* error, const std::string& serverConfig) {
  if (!folder_.ok()) {
    *error = "no temporary folder";
    return false;
  }
  bin_ = MakeInstallFolder(folder_.path(), kSecret, "current 640 480 60\nmode 640 480 60\n",
                           /*stunServer=*/nullptr);
  machine_.emplace(platform::kPlatformRootVariable, MachineFolder(folder_.path()));
  std::ofstream(bin_ + "/Server.ini", std::ios::app) << serverConfig;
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
  server_ = testing_support::ChildNamed(launcher_.pid(), "TolvaneServer");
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

bool ChurnSession::WaitForServer(const std::string& text,
                                 size_t from,
                                 int timeoutMs,
                                 std::string* error) {
  // The server's log lines come on its standard output, which the launcher passes on.
  if (launcher_.WaitForText(text, timeoutMs, from) >= 0)
    return true;
  *error = "the server did not say \"" + text + "\"\n" + Dump();
  return false;
}

std::vector<std::string> ChurnSession::ServerLines(size_t from) const {
  // The server's lines come on the standard output the launcher passes on.
  const std::vector<std::string> lines = launcher_.Lines();
  return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())),
                                  lines.end());
}

size_t ChurnSession::ServerLineCount() const {
  return launcher_.LineCount();
}

bool ChurnSession::AgentCommand(const std::string& line, std::string* error) {
  if (agent_.Command(line))
    return true;
  *error = "the agent takes no command\n" + Dump();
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
    case Ending::kPcDisconnect:
      if (!page.WaitForMedia(kStepMs)) {
        *error = "no media\n" + Dump();
        return false;
      }
      // The signalling library acts on "PC_disconnect" only once the server has told it that ICE
      // is connected.
      if (!WaitForAgent(kIceConnect, from, kStepMs, error))
        return false;
      // The page keeps its peer until the server has stopped it: while the peer is up neither
      // ICE nor the agent (which waits for the page) can end the client, only the fall-back
      // close.
      {
        const size_t mark = launcher_.LineCount();
        if (!AgentCommand(kPcDisconnect, error) ||
            !WaitForServer(kPeerStopped, mark, kStepMs, error)) {
          return false;
        }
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
        // A second description, as an ICE restart brings, before the client leaves.
        page.SendSecondDescription(kStepMs);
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
  return WaitForAgent("page-close", from, kStepMs, error) && SentMdnsCandidates(from, error);
}

bool ChurnSession::RunBrowserClient(Ending ending, std::string* error, const Check& whileUp) {
  const size_t from = agent_.LineCount();
  ChromiumProcess browser;
  // The page hides its addresses behind mDNS names as a browser on a real network does.
  if (!browser.Start("http://127.0.0.1:" + std::to_string(kAgentPort) + "/?mdns=1")) {
    *error = "chromium does not start";
    return false;
  }
  auto pageSays = [&](const std::string& type, const std::function<bool(const Json::Value&)>& pred,
                      int timeoutMs) {
    if (agent_.WaitForLine(
            [&](const std::string& line) {
              Json::Value message;
              return PageMessage(line, type, &message) && pred(message);
            },
            timeoutMs, from) >= 0) {
      return true;
    }
    *error = "the page did not send its " + type + "\n" + Dump();
    return false;
  };
  // The waits below start once the page is there, so that none counts the browser's start.
  if (!WaitForAgent("page-open", from, kBrowserStartMs, error))
    return false;
  auto any = [](const Json::Value&) { return true; };
  // The page's first frames wait for the server's last session to end, ICE and DTLS and the
  // first key frame.
  auto media = [&] {
    return pageSays(
               "stats", [](const Json::Value& s) { return s["framesDecoded"].asInt() > 0; },
               kStepMs + kLivenessMs) &&
           (!whileUp || whileUp(error));
  };
  switch (ending) {
    case Ending::kAfterAnswer:
      // The page sends its mDNS candidates right after its answer, as a browser does.
      if (!pageSays("answer", any, kStepMs + kLivenessMs) || !SentMdnsCandidates(from, error))
        return false;
      browser.Kill();
      break;
    case Ending::kLeaves:
      // The page closes its peer connection, then its WebSocket with a close frame, as a closed
      // tab does.
      if (!media() || !AgentCommand(R"(page {"type":"bye"})", error) ||
          !AgentCommand("close-page", error)) {
        return false;
      }
      break;
    case Ending::kKilled:
      if (!media())
        return false;
      browser.Kill();
      break;
    case Ending::kPcDisconnect: {
      // The page closes its peer connection and the agent sends "PC_disconnect" at once; the
      // server's peer is stopped by the fall-back close or, should ICE tell first, by that.
      if (!media() || !WaitForAgent(kIceConnect, from, kStepMs, error))
        return false;
      const size_t mark = launcher_.LineCount();
      if (!AgentCommand(R"(page {"type":"bye"})", error) || !AgentCommand(kPcDisconnect, error) ||
          !WaitForServer(kPeerStopped, mark, kStepMs + kLivenessMs, error)) {
        return false;
      }
      browser.Kill();
      break;
    }
    default:
      *error = std::string("no browser client ends ") + EndingName(ending);
      return false;
  }
  return WaitForAgent("page-close", from, kStepMs, error) && SentMdnsCandidates(from, error);
}

bool ChurnSession::SentMdnsCandidates(size_t from, std::string* error) {
  // The agent shows what it sends to the server as a JSON string: "sent \"{...}\"".
  if (agent_.WaitForLine(
          [](const std::string& line) {
            return line.compare(0, 5, "sent ") == 0 && line.find(".local ") != std::string::npos;
          },
          kStepMs, from) >= 0) {
    return true;
  }
  *error = "the client's mDNS candidates did not reach the server\n" + Dump();
  return false;
}

bool ChurnSession::WaitForStoppedPeers(int count, int timeoutMs, std::string* error) {
  // The server's log lines come on its standard output, which the launcher passes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t from = 0;
  for (int stopped = 0; stopped < count; ++stopped) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int line =
        launcher_.WaitForText(kPeerStopped, std::max<int>(0, static_cast<int>(left.count())), from);
    if (line < 0) {
      *error = "the server has told of " + std::to_string(stopped) + " stopped peers, not " +
               std::to_string(count) + "\n" + Dump();
      return false;
    }
    from = static_cast<size_t>(line) + 1;
  }
  // A stopped peer's threads end a moment after its last line.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  Usage usage;
  if (!testing_support::WaitUntil([&] { return Sample(&usage) && usage.peerThreads == 0; },
                                  std::max<int>(0, static_cast<int>(left.count())), 50)) {
    *error = "a stopped peer's threads are still there: " + Show(usage) + "\n" + Dump();
    return false;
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
  usage->peerThreads = 0;
  usage->sctpTimers = 0;
  for (const auto& [name, count] : testing_support::ThreadsByName(server_)) {
    if (IsPeerThread(name))
      usage->peerThreads += count;
    else if (name == "SCTP timer")
      usage->sctpTimers += count;
  }
  std::vector<std::string> targets;
  if (!FdTargets(server_, &targets))
    return false;
  usage->fds = static_cast<int>(targets.size());
  usage->eventfds = usage->sockets = usage->pipes = usage->otherFds = 0;
  for (const std::string& target : targets) {
    switch (KindOf(target)) {
      case FdKind::kEventfd:
        ++usage->eventfds;
        break;
      case FdKind::kSocket:
        ++usage->sockets;
        break;
      case FdKind::kPipe:
        ++usage->pipes;
        break;
      case FdKind::kOther:
        ++usage->otherFds;
        break;
    }
  }
  return true;
}

void ChurnSession::KeepFolder() {
  if (folder_.path().empty())
    return;
  for (const auto& [program, name] :
       {std::make_pair(&agent_, "agent.out"), std::make_pair(&launcher_, "server.out")}) {
    std::ofstream out(folder_.path() + "/" + name);
    for (const std::string& line : program->Lines())
      out << line << "\n";
  }
  std::fprintf(stderr, "kept %s\n", folder_.Keep().c_str());
}

std::string ChurnSession::Dump() const {
  std::string threads;
  for (const auto& [name, count] : testing_support::ThreadsByName(server_))
    threads += (threads.empty() ? "" : ", ") + name + " " + std::to_string(count);
  return Tail(agent_, "agent") + Tail(launcher_, "launcher and server") +
         "server threads: " + threads + "\nserver sockets: " + SocketAddresses(server_) + "\n";
}

}  // namespace e2e
