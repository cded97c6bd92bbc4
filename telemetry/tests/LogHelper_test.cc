// The telemetry session against the stand-in telemetry service, over loopback.
#include "telemetry/LogHelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/Console.h"
#include "telemetry/LogFrame.h"
#include "telemetry/LoginSignature.h"
#include "telemetry/tests/support/LineLog.h"
#include "telemetry/tests/support/ServiceProcess.h"

namespace Sarvon {
namespace {

using telemetry_test::LineLog;
using telemetry_test::ServiceProcess;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleSink([this](const std::string& line) { console.Add(line); });
    ASSERT_TRUE(service_.ready());
  }
  void TearDown() override { SetConsoleSink({}); }

  // Every role on one loopback service, with the protocol's waits shortened.
  static TelemetrySettings Fast(uint16_t productionPort, uint16_t testPort = 0) {
    TelemetrySettings settings = DefaultTelemetrySettings();
    settings.signSecret = telemetry_test::kTestSecret;
    settings.production = {"127.0.0.1", productionPort};
    settings.test = {"127.0.0.1", testPort != 0 ? testPort : productionPort};
    settings.overseas = settings.production;
    settings.heartbeatIntervalMs = 200;
    settings.reconnectIntervalMs = 300;
    settings.resolveRetryMs = 50;
    settings.recvFirstWaitMs = 300;
    settings.recvTotalMs = 600;
    settings.reportChannelWaitMs = 200;
    settings.errorPauseMs = 5;
    settings.connectTimeoutMs = 2000;
    return settings;
  }

  LineLog console;
  // The stand-in service most cases talk to, on a free loopback port; a case that needs another
  // (a second endpoint, another secret) starts its own.
  ServiceProcess service_{"127.0.0.1", 0};
};

TEST_F(SessionTest, SignedLoginThenHeartbeatsAtTheInterval) {
  TelemetrySettings settings = Fast(service_.port());
  settings.heartbeatIntervalMs = 500;
  LogHelper helper(settings);
  long long before = std::time(nullptr);
  ASSERT_TRUE(helper.Login("192.168.1.5", 86, 3)) << console.Dump();
  long long after = std::time(nullptr);
  EXPECT_TRUE(helper.loggedIn());

  LineLog::Line login;
  ASSERT_TRUE(service_.lines().WaitFor("login ok 1 lan_ip=192.168.1.5 timestamp=", 2000, &login));
  std::string timestamp = login.text.substr(login.text.rfind('=') + 1);
  // "$timestamp": whole seconds of the wall clock at the login.
  EXPECT_GE(std::atoll(timestamp.c_str()), before);
  EXPECT_LE(std::atoll(timestamp.c_str()), after);
  std::string expected;
  ASSERT_TRUE(FormatLoginCommand(
      timestamp, "192.168.1.5",
      LoginSign(DriverLoginValues(timestamp, "192.168.1.5"), helper.settings().signSecret),
      &expected));
  EXPECT_EQ(service_.lines().Count("frame 1 " + expected), 1u) << service_.lines().Dump();
  // The first heartbeat follows at once and its reply reads the same, so it may already be there.
  EXPECT_GE(console.Count("omrix tcp recv {\"code\":0,\"msg\":\"ok\"} "), 1u) << console.Dump();

  ASSERT_TRUE(service_.lines().WaitForCount("heart 1", 3, 5000)) << service_.lines().Dump();
  std::vector<LineLog::Line> hearts = service_.lines().Matching("heart 1");
  EXPECT_LT(MsBetween(login.when, hearts[0].when), 350);  // the first one right after login
  for (size_t i = 1; i < hearts.size(); ++i) {
    // At the interval (500); the lines are timed on arrival here, which may lag a little.
    EXPECT_GE(MsBetween(hearts[i - 1].when, hearts[i].when), 400);
  }
  // Every frame after the login is the heartbeat, byte for byte.
  std::vector<LineLog::Line> frames = service_.lines().Matching("frame 1 ");
  ASSERT_GE(frames.size(), 1u + hearts.size());
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].text, "frame 1 {\"cmd\":\"/log/heart\",\"data\":[],\"ext\":[]}");
  }
  EXPECT_TRUE(console.WaitFor("omrix send heart result 0 ", 1000));
  EXPECT_EQ(service_.lines().Count("bad-frame"), 0u);
}

TEST_F(SessionTest, EndpointOfEachVersionAndRegion) {
  struct Case {
    int32_t version;
    int32_t region;
    const char* host;
  } cases[] = {{0, 1, "test.example"},        {0, 86, "test.example"},
               {3, 86, "production.example"}, {3, 1, "overseas.example"},
               {2, 1, "production.example"},  {1, 86, "production.example"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " region " << c.region);
    std::vector<std::string> asked;
    TelemetrySettings settings = Fast(1);
    settings.production.host = "production.example";
    settings.test.host = "test.example";
    settings.overseas.host = "overseas.example";
    settings.resolveAttempts = 1;
    settings.resolver = [&](const std::string& host, std::string*) {
      asked.push_back(host);
      return 11001;
    };
    LogHelper helper(settings);
    EXPECT_FALSE(helper.Login("", c.region, c.version));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], c.host);
  }
}

TEST_F(SessionTest, HostThatNeverResolvesIsTriedFiveTimes) {
  std::mutex mutex;
  std::vector<Clock::time_point> lookups;
  TelemetrySettings settings = Fast(1);
  settings.production.host = "never.example";
  settings.resolveRetryMs = 100;
  settings.resolver = [&](const std::string&, std::string*) {
    std::lock_guard<std::mutex> lock(mutex);
    lookups.push_back(Clock::now());
    return 11001;
  };
  LogHelper helper(settings);
  EXPECT_FALSE(helper.Login("", 86, 3));
  ASSERT_EQ(lookups.size(), 5u);
  for (size_t i = 1; i < lookups.size(); ++i) {
    EXPECT_GE(MsBetween(lookups[i - 1], lookups[i]), 95);
  }
  EXPECT_EQ(console.Count("[data]omrix server:never.example. "), 5u);
  EXPECT_EQ(console.Count("error 11001. "), 5u);
  EXPECT_EQ(console.Count("can not resole omrix host:11001. "), 1u) << console.Dump();
  EXPECT_EQ(console.Count("start reconnect proc"), 0u);  // no connection, so no reconnect
}

TEST_F(SessionTest, ConnectWhereNothingListensFails) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  socklen_t length = sizeof(local);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
  ::close(probe);  // the port is free and nothing listens on it

  LogHelper helper(Fast(ntohs(local.sin_port)));
  EXPECT_FALSE(helper.Login("", 86, 3));
  EXPECT_EQ(console.Count("[data]select client connect failed:10061. "), 1u) << console.Dump();
  EXPECT_FALSE(helper.reconnecting());
}

TEST_F(SessionTest, LoginWithWrongSignatureIsRefused) {
  ServiceProcess service("127.0.0.1", 0, {"--secret", "another-secret"});
  ASSERT_TRUE(service.ready());
  LogHelper helper(Fast(service.port()));
  EXPECT_FALSE(helper.Login("192.168.1.5", 86, 3));
  EXPECT_FALSE(helper.loggedIn());
  EXPECT_TRUE(service.lines().WaitFor("login refused 1 sign", 2000));
  EXPECT_TRUE(console.WaitFor("[launcher]socket disconnected by remote:", 0)) << console.Dump();
  // The refused reply goes through the error path: the stream is closed and a reconnect runs.
  EXPECT_TRUE(console.WaitFor("omrix connection error:-2 - ", 0));
  EXPECT_TRUE(console.WaitFor("start reconnect proc", 2000));
  helper.Stop();
  EXPECT_TRUE(console.WaitFor("end reconnect proc", 0));
  EXPECT_EQ(service.lines().Count("login ok"), 0u);
}

// Replies the service cuts short or never sends: the login fails with the client's line, and
// the connection goes through the error path.
TEST_F(SessionTest, BrokenLoginReplies) {
  struct Case {
    const char* action;
    const char* line;
    int minMs;
  } cases[] = {
      {"silent", "omrix connection error:-2 - ", 300},
      {"head", "omrix connection error:-2 - ", 300},
      {"half", "[launcher]read timeout, need:", 600},
      {"closemid", "[launcher]socket disconnected by remote:", 0},
      {"huge", "omrix reply too long:2147483632. ", 0},
      {"long 2000000", "omrix reply too long:2000000. ", 0},
      {"reset", "[launcher]read failed: 10054. ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_TRUE(service_.Script(std::string("on login ") + c.action));
    size_t cursor = console.size();
    TelemetrySettings settings = Fast(service_.port());
    if (c.minMs == 0) {
      // Cases whose outcome does not depend on a time-out wait long for the first reply, so that
      // a loaded machine cannot turn them into a time-out on every attempt.
      settings.recvFirstWaitMs = 5000;
      settings.recvTotalMs = 10000;
    }
    LogHelper helper(settings);
    auto start = Clock::now();
    EXPECT_FALSE(helper.Login("", 86, 3));
    int64_t elapsed = MsBetween(start, Clock::now());
    EXPECT_GE(elapsed, c.minMs);
    // A time-out case ends soon after its time-out; any other ends before the first reply's
    // time-out, however slow the machine (a sanitizer reads the 2,000,000 bytes slowly).
    EXPECT_LT(elapsed, c.minMs == 0 ? settings.recvFirstWaitMs : c.minMs + 1500);
    EXPECT_FALSE(helper.loggedIn());
    // The line may come from the library's own thread just after Login has returned. On a slow
    // machine the first reply may time out instead, and the line then comes from the reconnect
    // that follows, so the reconnect is looked for from the start of this case.
    size_t reconnectCursor = cursor;
    EXPECT_TRUE(console.WaitFor(c.line, 3000, &cursor)) << console.Dump();
    EXPECT_TRUE(console.WaitFor("start reconnect proc", 2000, &reconnectCursor));
  }
}

TEST_F(SessionTest, LongReplyIsCutForTheLineAndTheStreamStaysInStep) {
  ASSERT_TRUE(service_.Script("on heart long 5000"));
  ASSERT_TRUE(service_.Script("word2 7"));  // a second head word is read like any other
  LogHelper helper(Fast(service_.port()));
  ASSERT_TRUE(helper.Login("", 86, 3)) << console.Dump();
  ASSERT_TRUE(console.WaitForCount("omrix send heart result 0 ", 3, 3000)) << console.Dump();
  const std::string prefix = "{\"code\":0,\"msg\":\"";
  std::string kept = prefix + std::string(1023 - prefix.size(), 'x');
  EXPECT_GE(console.Count("omrix tcp recv " + kept + " "), 3u);
  EXPECT_EQ(console.Count("omrix connection error"), 0u);
  EXPECT_TRUE(helper.loggedIn());
}

TEST_F(SessionTest, ResetDuringSessionReconnectsToProduction) {
  ServiceProcess test("127.0.0.1", 0);
  ServiceProcess production("127.0.0.1", 0);
  ASSERT_TRUE(test.ready() && production.ready());
  LogHelper helper(Fast(production.port(), test.port()));
  ASSERT_TRUE(helper.Login("10.1.2.3", 86, 0));  // version 0: the test endpoint
  ASSERT_TRUE(test.lines().WaitFor("login ok 1 lan_ip=10.1.2.3 ", 2000));
  ASSERT_TRUE(test.lines().WaitFor("heart 1", 2000));

  ASSERT_TRUE(test.Script("reset-all"));
  EXPECT_TRUE(console.WaitFor("omrix connection error:", 3000)) << console.Dump();
  EXPECT_TRUE(console.WaitFor("start reconnect proc", 2000));
  // Reconnects go to production with no LAN address, whatever the first login used.
  EXPECT_TRUE(production.lines().WaitFor("login ok 1 lan_ip= timestamp=", 3000))
      << production.lines().Dump();
  EXPECT_TRUE(console.WaitFor("reconnect omrix server success:. ", 2000)) << console.Dump();
  EXPECT_TRUE(console.WaitFor("end reconnect proc", 2000));
  EXPECT_TRUE(production.lines().WaitFor("heart 1", 2000));
  EXPECT_TRUE(helper.loggedIn());
  EXPECT_FALSE(helper.reconnecting());
  EXPECT_EQ(console.Count("start reconnect proc"), 1u);
}

// A heartbeat that meets a reset connection: one error line with -1 and the socket's error, the
// heartbeat's own line, one reconnect thread, and the session back.
TEST_F(SessionTest, HeartbeatSendErrorStartsOneReconnect) {
  TelemetrySettings settings = Fast(service_.port());
  settings.heartbeatIntervalMs = 600;
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  ASSERT_TRUE(console.WaitFor("omrix send heart result 0 ", 2000)) << console.Dump();
  size_t from = console.size();
  ASSERT_TRUE(service_.Script("reset-all"));  // between two heartbeats: the next send fails

  size_t cursor = from;
  EXPECT_TRUE(console.WaitFor("omrix connection error:-1 - 10054. ", 2000, &cursor))
      << console.Dump();
  cursor = from;
  EXPECT_TRUE(console.WaitFor("omrix send heart :-1-10054. ", 2000, &cursor)) << console.Dump();
  EXPECT_TRUE(console.WaitFor("reconnect omrix server success:. ", 3000)) << console.Dump();
  EXPECT_TRUE(service_.lines().WaitFor("heart 2", 2000)) << service_.lines().Dump();
  EXPECT_EQ(console.Count("omrix connection error:"), 1u) << console.Dump();
  EXPECT_EQ(console.Count("start reconnect proc"), 1u);
  EXPECT_EQ(console.Count("omrix already reconnecting"), 0u);
}

TEST_F(SessionTest, OneReconnectThreadAtATime) {
  ServiceProcess test("127.0.0.1", 0);
  ServiceProcess production("127.0.0.1", 0);
  ASSERT_TRUE(test.ready() && production.ready());
  ASSERT_TRUE(production.Script("on login close"));
  LogHelper helper(Fast(production.port(), test.port()));
  ASSERT_TRUE(helper.Login("", 86, 0));
  ASSERT_TRUE(test.Script("reset-all"));

  // Each failed attempt's own error finds the reconnect thread running.
  ASSERT_TRUE(production.lines().WaitForCount("accepted", 3, 5000)) << console.Dump();
  ASSERT_TRUE(console.WaitForCount("omrix already reconnecting ", 2, 2000)) << console.Dump();
  std::vector<LineLog::Line> attempts = production.lines().Matching("accepted");
  for (size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(MsBetween(attempts[i - 1].when, attempts[i].when), 200);  // 300, timed on arrival
  }
  EXPECT_TRUE(console.WaitFor("reconnect omrix server failed:", 0));
  size_t already = console.Count("omrix already reconnecting ");
  helper.OnError(-1, nullptr);
  EXPECT_GT(console.Count("omrix already reconnecting "), already);
  EXPECT_EQ(console.Count("start reconnect proc"), 1u);
  EXPECT_TRUE(helper.reconnecting());
  EXPECT_EQ(production.lines().Count("heart"), 0u);  // no heartbeat while reconnecting

  ASSERT_TRUE(production.Script("on login reply"));
  EXPECT_TRUE(console.WaitFor("reconnect omrix server success:. ", 3000)) << console.Dump();
  EXPECT_TRUE(production.lines().WaitFor("heart", 2000));
  EXPECT_EQ(console.Count("start reconnect proc"), 1u);
}

TEST_F(SessionTest, HeartbeatWaitsForABusyChannel) {
  TelemetrySettings settings = Fast(service_.port());
  settings.heartbeatIntervalMs = 1000;
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  ASSERT_TRUE(service_.lines().WaitFor("heart 1", 2000));
  ASSERT_TRUE(helper.channel().AcquireChannel(Clock::now() + milliseconds(1000)));
  // Held past the next heartbeat's time: no heartbeat gets through meanwhile...
  EXPECT_FALSE(service_.lines().WaitForCount("heart 1", 2, 1500));
  auto released = Clock::now();
  helper.channel().ReleaseChannel();
  // ...and the waiting one goes out right after the release, not an interval later.
  LineLog::Line second;
  size_t cursor = 0;
  ASSERT_TRUE(service_.lines().WaitFor("heart 1", 0, &cursor));
  ASSERT_TRUE(service_.lines().WaitFor("heart 1", 2000, &cursor, &second));
  EXPECT_LT(MsBetween(released, second.when), 400);
}

TEST_F(SessionTest, StopEndsAReconnectWaitAtOnce) {
  TelemetrySettings settings = Fast(service_.port());
  settings.reconnectIntervalMs = 10000;
  ASSERT_TRUE(service_.Script("on login close"));
  LogHelper helper(settings);
  EXPECT_FALSE(helper.Login("", 86, 3));
  ASSERT_TRUE(console.WaitFor("start reconnect proc", 2000));
  ASSERT_TRUE(console.WaitFor("omrix already reconnecting ", 2000));  // the first attempt failed
  auto start = Clock::now();
  helper.Stop();
  EXPECT_LT(MsBetween(start, Clock::now()), 1000);
  EXPECT_TRUE(console.WaitFor("end reconnect proc", 0));
  helper.Stop();  // twice is harmless
}

TEST_F(SessionTest, LoginFinishingAfterStopStaysLoggedOut) {
  ASSERT_TRUE(service_.Script("on login delay 3000"));
  TelemetrySettings settings = Fast(service_.port());
  settings.recvFirstWaitMs = 5000;  // the login would wait for its late reply
  LogHelper helper(settings);
  bool result = true;
  std::thread login([&] { result = helper.Login("", 86, 3); });
  ASSERT_TRUE(service_.lines().WaitFor("login ok 1", 2000));
  auto start = Clock::now();
  helper.Stop();
  login.join();
  EXPECT_LT(MsBetween(start, Clock::now()), 1500);  // the reply wait ends with Stop
  EXPECT_FALSE(result);
  EXPECT_FALSE(helper.loggedIn());
  EXPECT_FALSE(helper.Login("", 86, 3));
  EXPECT_EQ(console.Count("start reconnect proc"), 0u);
}

TEST_F(SessionTest, ReportReachesTheServiceAsItsJson) {
  TelemetrySettings settings = Fast(service_.port());
  settings.reportTimestamp = [] { return std::string("1700000000"); };
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  ErrorLogReport record = {
      "0123456789abcdef0123456789abcdef", "10.0.0.2", "", "2024-5-3 9:7:5", 2, 21004, 1};
  helper.BuildAndSendReport(&record, 0);
  LineLog::Line report;
  ASSERT_TRUE(service_.lines().WaitFor("report 1 ", 3000, &report)) << service_.lines().Dump();
  const std::string head =
      "report 1 [{\"$log_type\":\"apd_error_log\",\"$timestamp\":\"1700000000\",\"id\":";
  const std::string tail =
      ",\"sessionKey\":\"0123456789abcdef0123456789abcdef\",\"innerIp\":\"10.0.0.2\","
      "\"userName\":\"\",\"curtime\":\"2024-5-3 9:7:5\",\"modular\":2,"
      "\"errcode\":21004,\"platform\":1}]";
  EXPECT_EQ(report.text.compare(0, head.size(), head), 0) << report.text;
  ASSERT_GT(report.text.size(), tail.size());
  EXPECT_EQ(report.text.substr(report.text.size() - tail.size()), tail) << report.text;
  // The console shows the text with only the key's beginning.
  LineLog::Line shown;
  ASSERT_TRUE(console.WaitFor("log msg [{", 0, &shown));
  EXPECT_NE(shown.text.find("\"sessionKey\":\"01234567...\""), std::string::npos) << shown.text;
  EXPECT_EQ(shown.text.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(service_.lines().Count("report-bad"), 0u);
}

// A report far past the 131072 bytes a compressed report once had room for: the output grows,
// and the service takes the frame and decodes the same text.
TEST_F(SessionTest, LargeReportArrivesWhole) {
  TelemetrySettings settings = Fast(service_.port());
  settings.recvFirstWaitMs = 5000;  // the service decodes before it answers
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  // 5 MiB that bzip2 cannot shrink much: printable, no quote or backslash to escape.
  std::mt19937 random(11);
  std::string text(5 << 20, ' ');
  for (char& c : text) {
    c = static_cast<char>('(' + random() % 52);
  }
  ErrorLogReport record = {"k", "", "", text.c_str(), 3, 7, 1};
  helper.BuildAndSendReport(&record, 0);
  LineLog::Line report;
  // Under ThreadSanitizer both ends take about 30 s for the 5 MiB.
  ASSERT_TRUE(service_.lines().WaitFor("report ", 60000, &report)) << service_.lines().Dump();
  EXPECT_NE(report.text.find("\"curtime\":\"" + text + "\",\"modular\":3,"), std::string::npos);
  EXPECT_EQ(service_.lines().Count("bad-frame"), 0u);
}

TEST_F(SessionTest, ReportsThatAreNotSent) {
  LogHelper helper(Fast(service_.port()));
  ErrorLogReport record = {"k", "", "", "", 1, 2, 1};

  // Not logged in: dropped without a line.
  helper.BuildAndSendReport(&record, 0);
  EXPECT_EQ(console.size(), 0u) << console.Dump();

  ASSERT_TRUE(helper.Login("", 86, 3));
  ASSERT_TRUE(service_.lines().WaitFor("heart 1", 2000));
  // An unknown kind: a line, nothing sent.
  helper.BuildAndSendReport(&record, 6);
  EXPECT_EQ(console.Count("invalid msg type "), 1u);

  // The channel stays busy beyond the report's wait: dropped without a line.
  size_t before = console.size();
  ASSERT_TRUE(helper.channel().AcquireChannel(Clock::now() + milliseconds(1000)));
  helper.BuildAndSendReport(&record, 0);
  EXPECT_FALSE(service_.lines().WaitFor("report", 500));  // more than the 200 ms it waits
  helper.channel().ReleaseChannel();
  EXPECT_FALSE(service_.lines().WaitFor("report", 300));
  std::vector<LineLog::Line> lines = console.Matching("");
  for (size_t i = before; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    EXPECT_TRUE(text.rfind("log msg ", 0) == 0 || text.rfind("omrix send heart result", 0) == 0 ||
                text.rfind("omrix tcp recv", 0) == 0)
        << text;
  }
}

// Lines of one throttled site, all written by one thread. The throttle opens a window with the
// first line it lets through after the last window ended, and after a storm that line notes how
// many were held back: between two such lines (and before the first) are at most kBurst lines,
// and the windows they open are 10 s apart. The lines are stamped a moment after the throttle
// reads its clock, so the spacing is checked with a second's slack.
void ExpectThrottledWindows(const std::vector<LineLog::Line>& lines) {
  size_t inWindow = 0;
  const LineLog::Line* opened = nullptr;
  for (const LineLog::Line& line : lines) {
    if (line.text.find(" held back)") != std::string::npos) {
      if (opened != nullptr) {
        EXPECT_GE(MsBetween(opened->when, line.when), 9000) << line.text;
      }
      opened = &line;
      inWindow = 0;
    }
    ++inWindow;
    EXPECT_LE(inWindow, common::LimitedLogSite::kBurst) << line.text;
  }
}

// A storm of reports while the channel is busy: at most kMaxWaitingReports threads wait for it,
// the rest are dropped, and the console keeps a bounded number of lines: kBurst in each 10 s
// window of the throttle, however long the storm runs (under ThreadSanitizer at load it takes
// more than 10 s, so several windows open).
TEST_F(SessionTest, AReportStormWaitsOnABoundedNumberOfThreads) {
  ServiceProcess service("127.0.0.1", 0);
  ASSERT_TRUE(service.ready());
  TelemetrySettings settings = Fast(service.port());
  // The first reports wait for the channel until the storm is over: each report is compressed
  // with bzip2, whose work space (two blocks of 3.6 MB) ThreadSanitizer takes 0.2 s to account
  // for at load 30, so the storm lasts 20 s there.
  settings.reportChannelWaitMs = 120000;
  // A reply later than the wait ends the connection, and the reports that wait are dropped while
  // it is made again: under AddressSanitizer at load 35 replies came later than 300 ms (11 of 16
  // reports arrived).
  settings.recvFirstWaitMs = 5000;
  settings.recvTotalMs = 10000;
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  ASSERT_TRUE(helper.channel().AcquireChannel(Clock::now() + milliseconds(5000)));
  auto threads = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      (void)entry;
      ++n;
    }
    return n;
  };
  const size_t before = threads();
  ErrorLogReport record = {"key", "10.0.0.2", "", "now", 1, 0, 1};
  // Six times the threads that may wait, five times the console's burst.
  for (int i = 0; i < 100; ++i)
    helper.BuildAndSendReport(&record, 0);
  EXPECT_LE(threads(), before + LogHelper::kMaxWaitingReports);
  EXPECT_GE(console.Count("report dropped: 16 reports wait already "), 1u) << console.Dump();
  ExpectThrottledWindows(console.Matching("log msg "));
  helper.channel().ReleaseChannel();
  EXPECT_TRUE(service.lines().WaitForCount("report ", LogHelper::kMaxWaitingReports, 30000));
  helper.Stop();
  EXPECT_EQ(service.lines().Count("report "), static_cast<size_t>(LogHelper::kMaxWaitingReports));
}

// Reports from several threads while the service resets the session again and again: every
// frame on the wire stays whole, every reset ends in a reconnect, and Stop ends it all.
TEST_F(SessionTest, ReportsRacingResetsAndStop) {
  TelemetrySettings settings = Fast(service_.port());
  settings.reconnectIntervalMs = 50;
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      ErrorLogReport record = {"key", "10.0.0.2", "", "now", t, 0, 1};
      for (int i = 0; !done; ++i) {
        record.errcode = i;
        helper.BuildAndSendReport(&record, 0);
        std::this_thread::sleep_for(milliseconds(5));  // pacing, not waiting
      }
    });
  }
  for (size_t round = 1; round <= 4; ++round) {
    size_t reports = service_.lines().Count("report ");
    EXPECT_TRUE(service_.lines().WaitForCount("report ", reports + 3, 5000)) << round;
    ASSERT_TRUE(service_.Script("reset-all"));
    EXPECT_TRUE(console.WaitForCount("reconnect omrix server success:. ", round, 5000))
        << console.Dump();
  }
  helper.Stop();
  done = true;
  for (std::thread& sender : senders)
    sender.join();
  EXPECT_FALSE(helper.loggedIn());
  EXPECT_EQ(service_.lines().Count("bad-frame"), 0u);
  EXPECT_EQ(service_.lines().Count("report-bad"), 0u);
}

// The protocol's real waits: 1 s for a reply, 3000 ms between heartbeats, 10 s between
// reconnect attempts.
TEST_F(SessionTest, RealTimings) {
  TelemetrySettings settings = DefaultTelemetrySettings();
  settings.signSecret = telemetry_test::kTestSecret;
  settings.production = settings.test = settings.overseas = {"127.0.0.1", service_.port()};
  {
    ASSERT_TRUE(service_.Script("on login silent"));
    LogHelper silent(settings);
    auto start = Clock::now();
    EXPECT_FALSE(silent.Login("", 86, 3));
    int64_t elapsed = MsBetween(start, Clock::now());
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 1800);
  }
  ASSERT_TRUE(service_.Script("on login reply"));
  size_t cursor = console.size();
  LogHelper helper(settings);
  ASSERT_TRUE(helper.Login("", 86, 3));
  // The first heartbeat right away; the second one, 3000 ms later, is answered by a close, and
  // the first reconnect attempt is refused the same way.
  ASSERT_TRUE(service_.lines().WaitFor("heart", 2000)) << service_.lines().Dump();
  size_t accepted = service_.lines().Count("accepted");
  ASSERT_TRUE(service_.Script("on heart close"));
  ASSERT_TRUE(service_.Script("on login close"));
  ASSERT_TRUE(service_.lines().WaitForCount("heart", 2, 5000)) << service_.lines().Dump();
  std::vector<LineLog::Line> hearts = service_.lines().Matching("heart");
  EXPECT_GE(MsBetween(hearts[0].when, hearts[1].when), 2900);

  ASSERT_TRUE(console.WaitFor("omrix already reconnecting ", 5000, &cursor)) << console.Dump();
  ASSERT_TRUE(service_.Script("on login reply"));
  ASSERT_TRUE(service_.Script("on heart reply"));
  ASSERT_TRUE(console.WaitFor("reconnect omrix server success:. ", 13000, &cursor));
  ASSERT_TRUE(service_.lines().WaitForCount("accepted", accepted + 2, 2000));
  std::vector<LineLog::Line> attempts = service_.lines().Matching("accepted");
  ASSERT_EQ(attempts.size(), accepted + 2);
  EXPECT_GE(MsBetween(attempts[accepted].when, attempts[accepted + 1].when), 9900);
  EXPECT_TRUE(console.WaitFor("reconnect omrix server failed:", 0));
}

}  // namespace
}  // namespace Sarvon
