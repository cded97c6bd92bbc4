// The real TolvaneSignalClient.dll, loaded by dlopen from the install folder, against the
// stand-in agent over loopback. Every test runs in a machine of its own (see
// tests/support/IsolatedRun.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/SignalApi.h"
#include "outside/agent/SignalAgent.h"
#include "outside/agent/tests/AgentEvents.h"
#include "platform/Module.h"
#include "signal/tests/support/AgentProcess.h"
#include "signal/tests/support/SignalFiles.h"
#include "signal/tests/support/SignalHarness.h"
#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/Wait.h"

namespace signal_test {
namespace {

using testing_support::InstallFolder;
using testing_support::IsolatedFolder;
using Clock = std::chrono::steady_clock;

constexpr char kCreate[] =
    "{\n\t\"Device_Name\" : \"mobrelMacBookAir\",\n\t\"UserName\" : \"brelmo\",\n\t\"type\" : "
    "\"create\"\n}";

// Listens on 127.0.0.1:9002, accepts one connection and closes it before any WebSocket
// handshake, so the library's first dial fails.
void RefuseOneDial() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9002);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener, 1));
  pollfd wait{listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&wait, 1, 5000));
  int connection = accept(listener, nullptr, nullptr);
  EXPECT_GE(connection, 0);
  close(connection);
  close(listener);
}

bool AllSlotsEmpty(const SignalApi& api) {
  return !api.SendCreate && !api.IsReady && !api.SetCallbacks && !api.SendSdp &&
         !api.SendCandidate && !api.IsReady2 && !api.SubmitSk && !api.SetIceState && !api.IsReady3;
}

TEST(SignalBoundary, RefusesMissingWrongOrShortBlocks) {
  ISOLATED_TEST();
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  InitSarvonSignalClientFn init = harness.InitExport();

  EXPECT_EQ(nullptr, init(nullptr));
  for (uint32_t version : {0u, 2u, 100u}) {
    SignalApi api{};
    api.version = version;
    EXPECT_EQ(nullptr, init(&api)) << "version " << version;
    EXPECT_TRUE(AllSlotsEmpty(api)) << "version " << version;
  }

  // A block of only its version word (and the padding after it), the page after it missing or
  // read-only.
  long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, pages);
  auto* word = reinterpret_cast<uint32_t*>(pages + page - sizeof(void*));
  *word = kSignalApiVersion;
  ASSERT_EQ(0, mprotect(pages + page, page, PROT_NONE));
  EXPECT_EQ(nullptr, init(reinterpret_cast<SignalApi*>(word)));
  ASSERT_EQ(0, mprotect(pages + page, page, PROT_READ));
  EXPECT_EQ(nullptr, init(reinterpret_cast<SignalApi*>(word)));
  munmap(pages, 2 * page);

  // The refusals left nothing behind: a good block is accepted.
  ASSERT_NE(nullptr, harness.Init());
  EXPECT_EQ(0, harness.Api().IsReady());
}

// Uninit releases the control, not the connection: the agent sees no close, nothing is sent
// after it, and a new control takes over the open connection without a word of its own.
TEST(SignalBoundary, OneControlAtATimeAndNothingAfterUninit) {
  ISOLATED_TEST();
  WriteTiming(200);
  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  void* handle = harness.Init();
  ASSERT_NE(nullptr, handle);
  harness.Register();
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));  // "create"
  SignalApi api = harness.Api();
  for (auto slot : {api.IsReady, api.IsReady2, api.IsReady3})
    EXPECT_EQ(0, slot());
  EXPECT_EQ(api.IsReady, api.IsReady2);
  EXPECT_EQ(api.IsReady, api.IsReady3);

  SignalApi second{};
  second.version = kSignalApiVersion;
  EXPECT_EQ(nullptr, harness.InitExport()(&second));
  EXPECT_TRUE(AllSlotsEmpty(second));

  int other = 0;
  harness.UninitExport()(&other);  // not the current control: nothing happens
  EXPECT_EQ(0, api.IsReady());

  harness.Uninit();
  EXPECT_EQ(-1, api.SendCreate());
  EXPECT_EQ(-1, api.IsReady());
  EXPECT_EQ(-1, api.IsReady2());
  EXPECT_EQ(-1, api.IsReady3());
  EXPECT_EQ(-1, api.SendSdp("offer", "v=0", 0));
  EXPECT_EQ(-1, api.SendCandidate("candidate:1", "0", 0, 0));
  EXPECT_EQ(-1, api.SubmitSk("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(-1, api.SetIceState(0));
  api.SetCallbacks(&harness.Table(), &harness);  // no control: no effect, no crash
  harness.UninitExport()(handle);                // a second Uninit is harmless
  ASSERT_TRUE(agent.Ping(5000)) << "the connection went with the control";
  EXPECT_EQ(1, agent.OpenConnections());
  EXPECT_EQ(1u, agent.Frames().size()) << agent.Frames().back().text;

  // A new control on the open connection: no re-dial, no "create" until it is asked for one.
  ASSERT_NE(nullptr, harness.Init());
  EXPECT_EQ(0, harness.Api().IsReady());
  harness.Register();
  ASSERT_TRUE(agent.Ping(5000));
  EXPECT_EQ(1u, agent.Frames().size()) << agent.Frames().back().text;
  EXPECT_EQ(0, harness.Api().SendCreate());
  ASSERT_TRUE(agent.WaitForFrames(2, 5000));
  EXPECT_EQ(1, agent.Frames()[1].connection);
  EXPECT_EQ(kCreate, agent.Frames()[1].text);
  // The agent's messages reach the new control.
  ASSERT_TRUE(agent.Send(R"({"type":"SetTurnServer","turnServerList":["a:1"]})"));
  EXPECT_TRUE(harness.WaitForCalls("OnTurnServers", 1, 5000));
  EXPECT_EQ(1, agent.ConnectionsOpened());
}

TEST(SignalConnection, SendsCreateOnOpen) {
  ISOLATED_TEST();
  WriteTiming(200);
  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));
  auto frames = agent.Frames();
  EXPECT_EQ(1, frames[0].connection);
  EXPECT_EQ(kCreate, frames[0].text);
  // The slot sends the same text on demand.
  EXPECT_EQ(0, harness.Api().SendCreate());
  ASSERT_TRUE(agent.WaitForFrames(2, 5000));
  EXPECT_EQ(kCreate, agent.Frames()[1].text);
}

TEST(SignalConnection, RedialsAfterTheAgentClosesAndRegistersAgain) {
  ISOLATED_TEST();
  const int kDelayMs = 400;
  WriteTiming(kDelayMs);
  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));

  Clock::time_point closed = Clock::now();
  agent.CloseConnections();
  ASSERT_TRUE(agent.WaitForConnections(2, 5000));
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
  EXPECT_GE(gap, kDelayMs - 50) << "re-dialled before the delay";
  ASSERT_TRUE(agent.WaitForFrames(2, 5000));
  auto frames = agent.Frames();
  EXPECT_EQ(2, frames[1].connection);
  EXPECT_EQ(kCreate, frames[1].text);
}

TEST(SignalConnection, AgentAbsentAtStartIsReachedWhenItAppears) {
  ISOLATED_TEST();
  WriteTiming(150);
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();
  // No connection yet: the message is dropped, not queued.
  EXPECT_EQ(0, harness.Api().SendSdp("offer", "lost", 0));
  // Something that is not an agent takes the first dial and hangs up at once.
  RefuseOneDial();

  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));
  EXPECT_EQ(1, agent.ConnectionsOpened());
  auto frames = agent.Frames();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(kCreate, frames[0].text);
}

TEST(SignalConnection, UninitDuringRedialThenANewControlRegisters) {
  ISOLATED_TEST();
  WriteTiming(300);
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  {
    outside::SignalAgent agent;
    ASSERT_TRUE(agent.Start());
    ASSERT_NE(nullptr, harness.Init());
    harness.Register();
    ASSERT_TRUE(agent.WaitForFrames(1, 5000));
    agent.Stop();  // the library is now waiting to re-dial
  }
  harness.Uninit();
  EXPECT_EQ(-1, harness.Api().IsReady());
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();

  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));
  EXPECT_EQ(kCreate, agent.Frames()[0].text);
  EXPECT_EQ(0, harness.Api().IsReady());
}

// The connection that opens after an Uninit in the re-dial wait has no control to register:
// it stays silent; a control made in the next wait registers on the connection after it.
TEST(SignalConnection, UninitDuringRedialLeavesTheNextConnectionSilent) {
  ISOLATED_TEST();
  WriteTiming(1000);
  outside::test::AgentEvents events;  // before the agent, which stops first
  outside::SignalAgent agent;
  agent.SetEventSink(events.Sink());
  ASSERT_TRUE(agent.Start());
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));

  agent.CloseConnections();
  ASSERT_TRUE(events.WaitFor("close 1 "));
  harness.Uninit();  // the library now waits to re-dial
  ASSERT_TRUE(events.WaitFor("open 2 "));
  ASSERT_TRUE(agent.Ping(5000));  // the library has handled the opening
  EXPECT_EQ(1u, agent.Frames().size()) << agent.Frames().back().text;

  agent.CloseConnections();
  ASSERT_TRUE(events.WaitFor("close 2 "));
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();
  ASSERT_TRUE(agent.WaitForFrames(2, 5000));
  EXPECT_EQ(3, agent.Frames()[1].connection);
  EXPECT_EQ(kCreate, agent.Frames()[1].text);
}

// True while the library is mapped into this process.
bool LibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("TolvaneSignalClient.dll") != std::string::npos)
      return true;
  }
  return false;
}

// A host may unload the library: its unloading closes the connection and joins every thread of
// the library, also a fall-back close still waiting, so none of them runs into unmapped code.
// Every other cycle releases the control first, which leaves the connection open; the others
// unload with the control still in place. Each load dials afresh.
TEST(SignalBoundary, LibraryUnloadsCycleAfterCycle) {
  ISOLATED_TEST();
  WriteTiming(50, 2000, 60000);
  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  for (int cycle = 1; cycle <= 40; ++cycle) {
    SCOPED_TRACE(cycle);
    SignalHarness harness;
    ASSERT_TRUE(harness.Load());
    ASSERT_NE(nullptr, harness.Init());
    harness.Register();
    ASSERT_TRUE(agent.WaitForConnections(cycle, 5000));
    const size_t before = 3 * (cycle - 1);
    ASSERT_TRUE(agent.WaitForFrames(before + 1, 5000));  // "create"
    // An active client and a "PC_disconnect": a fall-back close now waits on its own thread.
    ASSERT_EQ(0, harness.Api().SetIceState(0));
    ASSERT_TRUE(agent.WaitForFrames(before + 2, 5000));  // "ice_connect"
    ASSERT_TRUE(agent.Send(R"({"type":"PC_disconnect","reason":"cycle"})"));
    ASSERT_TRUE(agent.WaitForFrames(before + 3, 5000));  // its notification
    if (cycle % 2 == 1) {
      harness.Uninit();
      ASSERT_TRUE(agent.Ping(5000)) << "the connection went with the control";
    }
    harness.Unload();
    EXPECT_TRUE(agent.WaitForClosed(5000)) << "the connection outlived the library";
    ASSERT_FALSE(LibraryMapped());
  }
  EXPECT_EQ(40, agent.ConnectionsOpened());
  EXPECT_EQ(120u, agent.Frames().size());
}

// The lowest id of this process's threads that carry the name, 0 when none does. Threads the
// named one starts inherit its name and come later.
pid_t FirstThreadNamed(const char* name) {
  pid_t first = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    pid_t id = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (std::getline(comm, line) && line == name && (first == 0 || id < first))
      first = id;
  }
  return first;
}

// Waits up to timeoutMs for the thread to be gone from the process.
bool ThreadGone(pid_t id, int timeoutMs) {
  const std::string path = "/proc/self/task/" + std::to_string(id);
  return testing_support::WaitUntil([&] { return access(path.c_str(), F_OK) != 0; }, timeoutMs, 1);
}

// Uninit ends a fall-back close that waits and joins its thread: none of the control's threads
// is left, while the connection's thread stays for the next control.
TEST(SignalBoundary, UninitLeavesNoHelperThread) {
  ISOLATED_TEST();
  WriteTiming(50, 2000, 60000);
  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));  // "create"
  ASSERT_EQ(0, harness.Api().SetIceState(0));
  ASSERT_TRUE(agent.Send(R"({"type":"PC_disconnect"})"));
  ASSERT_TRUE(
      testing_support::WaitUntil([] { return FirstThreadNamed("signal-helper") != 0; }, 5000));
  harness.Uninit();
  EXPECT_EQ(0, FirstThreadNamed("signal-helper"));
  EXPECT_NE(0, FirstThreadNamed("signal-ws"));
}

pid_t g_connectionThread = 0;

// A process exit leaves the library loaded and destroys its static objects, among them the
// error categories the connection's thread compares with while it dials: that thread has ended
// before they go. A handler registered before the library is loaded runs after all of them.
TEST(SignalBoundary, ProcessExitEndsTheConnectionThreadBeforeTheLibraryObjectsGo) {
  ISOLATED_TEST();
  WriteTiming(5);  // no agent: the library dials again every 5 ms
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atexit([] { _exit(ThreadGone(g_connectionThread, 5000) ? 0 : 3); });
    // Loaded without the harness, whose own exit handler would end the process first.
    platform::Module library = platform::Module::Load(InstallFolder() + "/TolvaneSignalClient.dll");
    auto init = library.FindFunction<InitSarvonSignalClientFn>("InitSarvonSignalClient");
    SignalApi api{};
    api.version = kSignalApiVersion;
    if (!init || !init(&api))
      _exit(2);
    testing_support::WaitUntil(
        [] { return (g_connectionThread = FirstThreadNamed("signal-ws")) != 0; }, 10000);
    std::exit(g_connectionThread != 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "2: no library, 3: the thread outlived the exit, "
                                       "4: the thread never started";
}

// Counts the occurrences of part in a file.
size_t Occurrences(const std::string& path, const std::string& part) {
  const std::string all = testing_support::ReadFileText(path);
  size_t count = 0;
  for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
    ++count;
  return count;
}

// Waits until part occurs `count` times in the file the standard output goes to.
bool WaitForConsole(const std::string& path, const std::string& part, size_t count) {
  return testing_support::WaitUntil([&] { return Occurrences(path, part) >= count; }, 5000, 10);
}

TEST(SignalConnection, ConsoleLinesOfTheConnection) {
  ISOLATED_TEST();
  WriteTiming(100);
  std::string console = IsolatedFolder() + "/console.txt";
  std::fflush(stdout);
  int file = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  int saved = dup(1);
  dup2(file, 1);
  close(file);

  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  // Nobody listens: every dial fails and is followed by the next one.
  EXPECT_TRUE(WaitForConsole(console, "on_fail: Connection failed\n", 2));
  EXPECT_TRUE(WaitForConsole(console, "Attempting to reconnect in 3 seconds...\n", 2));
  harness.Api().SendCreate();
  EXPECT_TRUE(WaitForConsole(console, "Echo failed because: (Bad Connection)\n", 1));
  outside::SignalAgent agent;
  ASSERT_TRUE(agent.Start());
  ASSERT_TRUE(agent.WaitForFrames(1, 5000));
  EXPECT_TRUE(WaitForConsole(console, "on_open: Connected to Pindrove\n", 1));
  agent.CloseConnections();
  EXPECT_TRUE(WaitForConsole(console, "on_closeAttempting to reconnect in 3 seconds...\n", 1));

  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

TEST(SignalConnection, AgentProgramReceivesTheRegistration) {
  ISOLATED_TEST();
  WriteTiming(200);
  AgentProcess agent;
  ASSERT_TRUE(agent.Start({}));
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  std::string line = agent.WaitForLine("recv 1 ", 5000);
  EXPECT_EQ(
      "recv 1 \"{\\n\\t\\\"Device_Name\\\" : \\\"mobrelMacBookAir\\\",\\n\\t\\\"UserName\\\" : "
      "\\\"brelmo\\\",\\n\\t\\\"type\\\" : \\\"create\\\"\\n}\"",
      line);
}

TEST(SignalConnection, AgentOfAnotherUserGetsNothingAndIsRedialled) {
  ISOLATED_TEST();
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the agent as another user";
  WriteTiming(150);
  AgentProcess agent;
  ASSERT_TRUE(agent.Start({}, 65534));
  SignalHarness harness;
  ASSERT_TRUE(harness.Load());
  ASSERT_NE(nullptr, harness.Init());
  harness.Register();
  EXPECT_EQ(0, harness.Api().SendCreate());
  // Two connections opened and dropped, not one frame received.
  ASSERT_FALSE(agent.WaitForLine("open 2", 5000).empty());
  ASSERT_FALSE(agent.WaitForLine("close 2", 5000).empty());
  for (const std::string& line : agent.Lines())
    EXPECT_NE(0u, line.rfind("recv", 0)) << line;
  std::string log = SignalLogText();
  EXPECT_NE(std::string::npos, log.find("signalling agent not trusted, nothing sent: "));
  EXPECT_NE(std::string::npos, log.find("65534")) << log;
}

}  // namespace
}  // namespace signal_test
