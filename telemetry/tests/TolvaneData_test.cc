// TolvaneData.dll as the server uses it: loaded with dlopen from the install folder by a host
// program that runs from a folder of its own (with its Server.ini), against three stand-in
// services on 127.0.0.2, .3 and .4 port 18307 (production, test and overseas).
//
// When the process may, it runs in a private network namespace (only loopback, brought up
// here), so the fixed port is its own and the LAN address rule can be tried with adapters the
// test creates. Otherwise CTest keeps these tests from running at the same time.
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/tests/support/LineLog.h"
#include "telemetry/tests/support/ServiceProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempFolder.h"

namespace {

using telemetry_test::ChildProcess;
using telemetry_test::InstallFolder;
using telemetry_test::LineLog;
using telemetry_test::ServiceProcess;

struct PrivateNetwork {
  bool isolated = testing_support::EnterPrivateNetwork();
};
// Made before main, while the process has a single thread (unshare needs that).
PrivateNetwork g_network;

// The host program in a fresh folder of its own, next to its Server.ini.
class Host : public ChildProcess {
 public:
  Host(const std::string& folder)
      : ChildProcess(folder + "/telemetry_host", {InstallFolder() + "/TolvaneData.dll"}) {
    loaded_ = lines().WaitFor("loaded", 5000, &cursor_);
  }
  bool loaded() const { return loaded_; }
  // Sends a command and returns its answer (the first later line starting with prefix).
  std::string Call(const std::string& command, const std::string& prefix, int timeoutMs = 5000) {
    Write(command);
    LineLog::Line answer;
    if (!lines().WaitFor(prefix, timeoutMs, &cursor_, &answer))
      return "(none)";
    return answer.text;
  }

 private:
  bool loaded_ = false;
  size_t cursor_ = 0;
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path();
    std::filesystem::copy_file(TELEMETRY_HOST_EXE, folder_ + "/telemetry_host");
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
      services_.push_back(std::make_unique<ServiceProcess>(address, 18307));
      ASSERT_TRUE(services_.back()->ready()) << "cannot listen on " << address << ":18307";
    }
    WriteIni("");
  }
  void TearDown() override {
    services_.clear();
    temp_.Remove();
  }

  ServiceProcess& production() { return *services_[0]; }
  ServiceProcess& test() { return *services_[1]; }
  ServiceProcess& overseas() { return *services_[2]; }

  // Server.ini with the role hosts pointed at the three services and the login secret (none
  // when empty), plus the given lines.
  void WriteIni(const std::string& extra, const std::string& secret = telemetry_test::kTestSecret) {
    std::ofstream ini(folder_ + "/Server.ini");
    ini << "[Config]\r\nOmrixProductionHost=127.0.0.2\r\nOmrixTestHost=127.0.0.3\r\n"
           "OmrixOverseasHost=127.0.0.4\r\n";
    if (!secret.empty())
      ini << "OmrixSignSecret=" << secret << "\r\n";
    ini << extra;
  }
  std::unique_ptr<Host> StartHost() {
    auto host = std::make_unique<Host>(folder_);
    EXPECT_TRUE(host->loaded()) << host->lines().Dump();
    return host;
  }

  testing_support::TempFolder temp_{"telemetry-host-"};
  std::string folder_;
  std::vector<std::unique_ptr<ServiceProcess>> services_;
};

TEST_F(LibraryTest, VersionAndRegionPickTheEndpoint) {
  struct Case {
    const char* ini;
    int service;  // 0 production, 1 test, 2 overseas
  } cases[] = {
      {"", 0},
      {"OmrixVersion=0\r\nOmrixRegion=1\r\n", 1},
      {"OmrixVersion=3\r\nOmrixRegion=86\r\n", 0},
      {"OmrixVersion=3\r\nOmrixRegion=1\r\n", 2},
      {"OmrixVersion=2\r\nOmrixRegion=1\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    size_t before[3];
    for (int i = 0; i < 3; ++i)
      before[i] = services_[i]->lines().Count("login ok");
    auto host = StartHost();
    EXPECT_EQ(host->Call("init", "init "), "init 1") << host->lines().Dump();
    // The service's own line may still be on its way through its output pipe.
    EXPECT_TRUE(
        services_[c.service]->lines().WaitForCount("login ok", before[c.service] + 1, 3000));
    EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(services_[i]->lines().Count("login ok"), before[i] + (i == c.service ? 1 : 0))
          << "service " << i;
    }
    EXPECT_EQ(host->Finish(), 0);
  }
}

// The login secret is a setting of Server.ini (the build has none): without it the library
// says so once and connects nowhere; a secret the service does not share is refused.
TEST_F(LibraryTest, LoginSecretFromServerIni) {
  struct Case {
    const char* secret;
    const char* result;
    const char* hostLine;     // a line the host prints, or nullptr
    const char* serviceLine;  // the service's event, or nullptr for no connection at all
  } cases[] = {
      {"", "init 0",
       "[data]no login secret (Server.ini [Config] OmrixSignSecret), not logging in. ", nullptr},
      {"another-secret", "init 0", nullptr, "login refused "},
      {telemetry_test::kTestSecret, "init 1", nullptr, "login ok "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    WriteIni("", c.secret);
    size_t cursor = production().lines().size();
    auto host = StartHost();
    EXPECT_EQ(host->Call("init", "init "), c.result) << host->lines().Dump();
    if (c.hostLine) {
      EXPECT_EQ(host->lines().Count(c.hostLine), 1u) << host->lines().Dump();
    }
    if (c.serviceLine) {
      EXPECT_TRUE(production().lines().WaitFor(c.serviceLine, 3000, &cursor))
          << production().lines().Dump();
    }
    EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
    if (!c.serviceLine) {
      // Nothing was dialled: the service saw no connection.
      EXPECT_EQ(production().lines().size(), cursor) << production().lines().Dump();
    }
  }
}

TEST_F(LibraryTest, ReconnectAfterAResetGoesToProduction) {
  WriteIni("OmrixVersion=0\r\n");
  auto host = StartHost();
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  ASSERT_TRUE(test().lines().WaitFor("heart ", 3000));
  ASSERT_TRUE(test().Script("reset-all"));
  EXPECT_TRUE(production().lines().WaitFor("login ok 1 lan_ip= timestamp=", 5000))
      << host->lines().Dump();
  EXPECT_TRUE(host->lines().WaitFor("reconnect omrix server success:. ", 3000));
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
}

TEST_F(LibraryTest, LanAddressFollowsTheServersRule) {
  if (!g_network.isolated)
    GTEST_SKIP() << "needs a private network namespace";
  if (std::system("ip link add tv0 type veth peer name tv1 && ip link set tv0 up && "
                  "ip link set tv1 up") != 0) {
    GTEST_SKIP() << "cannot make a veth adapter pair here";
  }
  struct Case {
    std::vector<const char*> addresses;  // in the order the adapter gets them
    const char* expected;
  } cases[] = {
      {{"169.254.3.4/16"}, ""},
      {{"192.168.1.5/24", "203.0.113.7/24"}, "203.0.113.7"},
      {{"10.0.0.2/24", "192.168.1.5/24"}, "192.168.1.5"},
      {{"169.254.3.4/16", "172.20.0.1/16", "203.0.113.9/24"}, "203.0.113.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ASSERT_EQ(std::system("ip -4 addr flush dev tv0"), 0);
    for (const char* address : c.addresses) {
      ASSERT_EQ(std::system((std::string("ip addr add ") + address + " dev tv0").c_str()), 0);
    }
    size_t cursor = production().lines().size();
    auto host = StartHost();
    EXPECT_EQ(host->Call("init", "init "), "init 1");
    LineLog::Line login;
    ASSERT_TRUE(production().lines().WaitFor("login ok ", 3000, &cursor, &login));
    EXPECT_NE(login.text.find(std::string(" lan_ip=") + c.expected + " timestamp="),
              std::string::npos)
        << login.text;
    EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
  }
}

// What the service decodes, with the time stamp checked and then fixed to "T".
std::string FixedStamp(const std::string& text, long long from, long long to) {
  const std::string key = "\"$timestamp\":\"";
  size_t at = text.find(key);
  if (at == std::string::npos)
    return "no time stamp: " + text;
  size_t end = text.find('"', at + key.size());
  long long stamp = std::atoll(text.substr(at + key.size(), end - at - key.size()).c_str());
  if (end - at - key.size() != 10 || stamp < from || stamp > to)
    return "bad time stamp: " + text;
  return text.substr(0, at + key.size()) + "T" + text.substr(end);
}

TEST_F(LibraryTest, ReportsOfEveryKindDecodeToTheirJson) {
  auto host = StartHost();
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  const std::string common =
      "\"sessionKey\":\"0123456789abcdef0123456789abcdef\",\"innerIp\":\"10.0.0.2\","
      "\"userName\":\"\"";
  struct Case {
    int kind;
    std::string fields;  // the record's own fields as the host gets them (and the JSON shows)
    std::string logType;
  } cases[] = {
      {0, "\"curtime\":\"2024-5-3 9:7:5\",\"modular\":2,\"errcode\":21004,\"platform\":1",
       "apd_error_log"},
      {1,
       "\"skMode\":2,\"skTime\":\"2024-5-3 9:7:5\",\"clientInTime\":\"a\","
       "\"clientOutTime\":\"b\",\"outReason\":3,\"connectionTimes\":4",
       "apd_server_connect_log"},
      {2,
       "\"startTime\":\"s\",\"endTime\":\"e\",\"avgFps\":1,\"avgLossrate\":2,\"avgKBps\":3,"
       "\"totalIDRCount\":4,\"bufferOverflowTimes\":5,\"avgBitrate\":6,\"avgEncMs\":7,"
       "\"avgDecMs\":8,\"totalPacket\":9,\"totalRecv\":10",
       "apd_video_stream_log"},
      {3,
       "\"lastBitrate\":8000,\"changeTime\":\"2024-5-3 9:7:5\",\"minutes\":12,"
       "\"newBitrate\":4000,\"changeReason\":1",
       "apd_bitrate_switch_log"},
      {4,
       "\"startTime\":\"s\",\"endTime\":\"e\",\"unorderTimes\":1,\"totalPackets\":2,"
       "\"totalRecvPackets\":3,\"audioLossrate\":4,\"audioKBps\":5",
       "apd_audio_stream_log"},
      {5,
       "\"startTime\":\"s\",\"endTime\":\"e\",\"idcMonitorOk\":1,\"serverMonitorOk\":2,"
       "\"trySignalTimes\":3,\"signalResult\":4,\"closeReason\":5,\"tryConnectionTimes\":6",
       "apd_client_connect_log"},
  };
  long long from = std::time(nullptr);
  // Kinds 0 to 5, then kind 0 twice more and kind 1 once: ids count per kind.
  std::vector<int> order = {0, 1, 2, 3, 4, 5, 0, 1, 0};
  for (int kind : order) {
    EXPECT_EQ(
        host->Call("send " + std::to_string(kind) + " {" + common + "," + cases[kind].fields + "}",
                   "send "),
        "send 1");
  }
  ASSERT_TRUE(production().lines().WaitForCount("report ", order.size(), 5000))
      << production().lines().Dump();
  long long to = std::time(nullptr);

  std::vector<std::string> received;
  for (const LineLog::Line& line : production().lines().Matching("report ")) {
    received.push_back(FixedStamp(line.text.substr(line.text.find(' ', 7) + 1), from, to));
  }
  int ids[6] = {0};
  for (int kind : order) {
    std::string expected = "[{\"$log_type\":\"" + cases[kind].logType +
                           "\",\"$timestamp\":\"T\",\"id\":" + std::to_string(ids[kind]++) + "," +
                           common + "," + cases[kind].fields + "}]";
    // Reports travel on threads of their own: their order on the wire is not fixed.
    EXPECT_EQ(std::count(received.begin(), received.end(), expected), 1) << expected;
  }
  // The console line shows the text, with only the session key's beginning.
  EXPECT_TRUE(
      host->lines().WaitFor("log msg [{\"$log_type\":\"apd_error_log\",\"$timestamp\":\"", 0));
  for (const LineLog::Line& line : host->lines().Matching("log msg ")) {
    EXPECT_NE(line.text.find("\"sessionKey\":\"01234567...\""), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("0123456789abcdef"), std::string::npos) << line.text;
  }
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
}

TEST_F(LibraryTest, QuotesLineBreaksAndNullTexts) {
  auto host = StartHost();
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  EXPECT_EQ(host->Call("send 3 {\"sessionKey\":\"say \\\"hi\\\"\\nnext\\\\\",\"innerIp\":null,"
                       "\"userName\":\"\\u00e9\",\"changeTime\":null,\"lastBitrate\":-1}",
                       "send "),
            "send 1");
  LineLog::Line report;
  ASSERT_TRUE(production().lines().WaitFor("report ", 3000, &report));
  std::string text = report.text.substr(report.text.find(' ', 7) + 1);
  rapidjson::Document parsed;
  parsed.Parse(text.c_str());
  ASSERT_FALSE(parsed.HasParseError()) << text;
  const rapidjson::Value& object = parsed[0];
  EXPECT_STREQ(object["sessionKey"].GetString(), "say \"hi\"\nnext\\");
  EXPECT_STREQ(object["innerIp"].GetString(), "");
  EXPECT_STREQ(object["changeTime"].GetString(), "");
  EXPECT_STREQ(object["userName"].GetString(), "\xc3\xa9");  // other bytes as they are
  EXPECT_NE(text.find("\"sessionKey\":\"say \\\"hi\\\"\\nnext\\\\\""), std::string::npos) << text;
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
}

TEST_F(LibraryTest, UnknownKindAndNullRecord) {
  auto host = StartHost();
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  EXPECT_EQ(host->Call("send 6 {\"sessionKey\":\"k\"}", "send "), "send 1");
  EXPECT_TRUE(host->lines().WaitFor("invalid msg type ", 1000));
  EXPECT_EQ(host->Call("sendnull 0", "send "), "send 0");
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
  EXPECT_EQ(production().lines().Count("report"), 0u);
}

TEST_F(LibraryTest, InitAndUninitRepeated) {
  auto host = StartHost();
  EXPECT_EQ(host->Call("send 0 {}", "send "), "send 0");      // before InitSarvonData
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");  // nothing to end
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(host->Call("init", "init "), "init 1");
    EXPECT_EQ(host->Call("send 0 {\"errcode\":" + std::to_string(round) + "}", "send "), "send 1");
    // The id counters live as long as the process, across Uninit and Init.
    std::string id = "\"id\":" + std::to_string(round) + ",";
    LineLog::Line report;
    size_t cursor = 0;
    for (int seen = 0; seen <= round; ++seen) {
      ASSERT_TRUE(production().lines().WaitFor("report ", 3000, &cursor, &report));
    }
    EXPECT_NE(report.text.find(id), std::string::npos) << report.text;
    EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
    EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");  // twice in a row
    EXPECT_EQ(host->Call("send 0 {}", "send "), "send 0");      // after UninitSarvonData
  }
  EXPECT_EQ(production().lines().Count("login ok"), 3u);
  EXPECT_EQ(host->Finish(), 0);
}

TEST_F(LibraryTest, SendErrMsgDuringUninit) {
  auto host = StartHost();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(host->Call("init", "init "), "init 1");
    EXPECT_EQ(host->Call("race 4 300", "race ", 20000), "race 0");
  }
  EXPECT_EQ(host->Finish(), 0);
}

TEST_F(LibraryTest, ReportDroppedWhenTheChannelStaysBusy) {
  ASSERT_TRUE(production().Script("on report delay 1500"));
  auto host = StartHost();
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  ASSERT_TRUE(production().lines().WaitFor("heart ", 3000));
  EXPECT_EQ(host->Call("send 0 {\"errcode\":1}", "send "), "send 1");
  EXPECT_EQ(host->Call("send 0 {\"errcode\":2}", "send "), "send 1");
  // One holds the channel for 1.5 s waiting for its reply; the other gives up after 1 s.
  ASSERT_TRUE(production().lines().WaitFor("report ", 3000));
  EXPECT_FALSE(production().lines().WaitForCount("report ", 2, 2500));
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
}

// Uninit joins every thread of the library: the heartbeat and the reports that wait for a slow
// reply or for the channel.
TEST_F(LibraryTest, UninitLeavesNoThreadOfTheLibrary) {
  ASSERT_TRUE(production().Script("on report delay 1500"));
  auto host = StartHost();
  // A first session, so that what stays for the process (a sanitizer's own thread, made with the
  // first thread) counts in the baseline.
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
  const std::string before = host->Call("threads", "threads ");
  ASSERT_EQ(host->Call("init", "init "), "init 1");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(host->Call("send 0 {\"errcode\":1}", "send "), "send 1");
  ASSERT_TRUE(production().lines().WaitFor("report ", 3000));
  EXPECT_NE(host->Call("threads", "threads "), before);
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
  EXPECT_EQ(host->Call("threads", "threads "), before);
  EXPECT_EQ(host->Finish(), 0);
}

TEST_F(LibraryTest, UninitWhileAFailedLoginReconnects) {
  ASSERT_TRUE(production().Script("on login silent"));
  auto host = StartHost();
  EXPECT_EQ(host->Call("init", "init "), "init 0");
  ASSERT_TRUE(host->lines().WaitFor("start reconnect proc", 3000));
  EXPECT_EQ(host->Call("send 0 {}", "send "), "send 1");  // reconnecting: taken and dropped
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host->Call("uninit", "uninit "), "uninit done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(host->lines().WaitFor("end reconnect proc", 0));
  EXPECT_EQ(production().lines().Count("report"), 0u);
  EXPECT_EQ(host->Finish(), 0);
}

}  // namespace
