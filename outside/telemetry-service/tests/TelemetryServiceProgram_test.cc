// The service program: where its login secret comes from, and what its event lines show of the
// session keys in the reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/Md5.h"
#include "outside/telemetry-service/TelemetryService.h"
#include "tests/support/LineProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace omrix {
namespace {

// The service runs as a separate process, so its arguments, environment, exit code and output
// lines are what get checked.
const std::string kProgram = std::string(TOLVANE_BIN_DIR) + "/TelemetryService.exe";
// Upper bound for each wait on an output line or on the exit.
constexpr int kWaitMs = 5000;

// A login frame as the library sends it, signed with secret.
std::string LoginFrame(const std::string& secret) {
  // The signed text is $who, $debug, $timestamp, $driver_name, $wan_ip and $lan_ip, in the body's
  // order, each followed by '|', then the secret. The empty $wan_ip gives the "||".
  const std::string values = "driver|0|1700000000|sarvonserver||10.0.0.1|";
  Sarvon::MD5 md5;
  const std::string body =
      R"({"cmd":"/log/con/driver","data":{"$who":"driver","$debug":0,"$timestamp":"1700000000",)"
      R"("$driver_name":"sarvonserver","$wan_ip":"","$lan_ip":"10.0.0.1","$sign":")" +
      md5.HexOf(values + secret) + R"("},"ext":[]})";
  // The 8-byte head carries the body length big-endian in its first four bytes and zeros in the
  // rest. A 300-byte body gives 00 00 01 2C 00 00 00 00.
  std::string head(8, '\0');
  for (int i = 0; i < 4; ++i)
    head[i] = static_cast<char>(body.size() >> (24 - 8 * i));
  return head + body;
}

bool SendTo(uint16_t port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // True only when connect works and one send takes every byte.
  bool sent =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  // The service reads the frame before it notices the close.
  close(fd);
  return sent;
}

TEST(TelemetryServiceProgramTest, TheLoginSecretComesFromAFileTheEnvironmentOrTheOldOption) {
  testing_support::TempFolder folder("telemetry-secret-");
  ASSERT_TRUE(folder.ok());
  const std::string file = folder.path() + "/secret";
  struct Case {
    const char* name;
    std::string fileText;  // written to `file` when not empty
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string secret;   // the secret a login must be signed with
    std::string refusal;  // or the exit 2 message
  } cases[] = {
      {"file", "from-file\n", {"--secret-file", file}, {}, "from-file", ""},
      {"file with CRLF", "from-file\r\n", {"--secret-file", file}, {}, "from-file", ""},
      {"environment", "", {}, {"OMRIX_SIGN_SECRET=from-env"}, "from-env", ""},
      {"file before environment",
       "from-file",
       {"--secret-file", file},
       {"OMRIX_SIGN_SECRET=from-env"},
       "from-file",
       ""},
      {"old option", "", {"--secret", "on-the-line"}, {}, "on-the-line", ""},
      {"no file", "", {"--secret-file", folder.path() + "/none"}, {}, "", "cannot read the secret"},
      {"empty file", "\n", {"--secret-file", file}, {}, "", "is empty"},
      {"long file", std::string(5000, 's'), {"--secret-file", file}, {}, "", "longer than 4096"},
      {"twice",
       "x",
       {"--secret-file", file, "--secret", "y"},
       {},
       "",
       "give the login secret once"},
      {"none", "", {}, {"OMRIX_SIGN_SECRET="}, "", "the login secret is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    if (!c.fileText.empty())
      std::ofstream(file, std::ios::binary) << c.fileText;
    // Port 0 lets each run take a free port, which is then read back from its "listening" line.
    std::vector<std::string> arguments = {"--port", "0"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    testing_support::LineProgram service;
    ASSERT_TRUE(service.Start(kProgram, arguments, c.environment));
    // A refused start must exit with 2 and print the case's message; the last output line is shown
    // if the message never comes.
    if (!c.refusal.empty()) {
      EXPECT_EQ(2, service.WaitExit(kWaitMs));
      EXPECT_GE(service.WaitForText(c.refusal, kWaitMs), 0) << service.LastWith("");
      continue;
    }
    const int listening = service.WaitForText("listening 127.0.0.1 ", kWaitMs);
    ASSERT_GE(listening, 0);
    const std::string line = service.Lines()[static_cast<size_t>(listening)];
    const auto port = static_cast<uint16_t>(std::atoi(line.substr(line.rfind(' ') + 1).c_str()));
    ASSERT_TRUE(SendTo(port, LoginFrame(c.secret)));
    // The id is 1 because this is the fresh process's first connection. The line appears only if
    // the login was signed with the secret this case expects.
    EXPECT_GE(service.WaitForText("login ok 1 ", kWaitMs), 0) << service.LastWith("login");
  }
}

TEST(TelemetryServiceProgramTest, PrintedReportsShowOnlyTheBeginningOfTheKey) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {R"([{"$log_type":"apd_server_connect_log","sessionKey":"0123456789abcdef0123456789abcdef","skMode":2}])",
       R"([{"$log_type":"apd_server_connect_log","sessionKey":"01234567...","skMode":2}])"},
      {R"([{"sessionKey":"say \"hi\"\nnext","userName":"\u00e9"}])",
       "[{\"sessionKey\":\"say \\\"hi\\\"...\",\"userName\":\"\xc3\xa9\"}]"},
      {R"([{"sessionKey":"01234567"}])", R"([{"sessionKey":"01234567"}])"},
      {R"([{"sessionKey":12345678901}])", R"([{"sessionKey":12345678901}])"},
      {"not JSON 0123456789abcdef", "not JSON 0123456789abcdef"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, ShownReportText(c.text)) << c.text;

  // A 200-character log shows its first 16 characters and "...".
  const std::string payload(200, 'Q');
  EXPECT_EQ(R"({"cmd":"/log/report/driver","data":{"log":"QQQQQQQQQQQQQQQQ..."},"ext":[]})",
            ShownFrameBody(R"({"cmd":"/log/report/driver","data":{"log":")" + payload +
                           R"("},"ext":[]})"));
  const std::string heart = R"({"cmd":"/log/heart","data":[],"ext":[]})";
  EXPECT_EQ(heart, ShownFrameBody(heart));
  // A login's signature proves the secret: only its beginning is shown.
  const std::string login = LoginFrame("my-secret").substr(8);
  const std::string shown = ShownFrameBody(login);
  // 9 is the length of "$sign":" in the body, so this picks the signature's first 8 characters.
  EXPECT_NE(
      shown.find(R"("$sign":")" + login.substr(login.find(R"("$sign":")") + 9, 8) + R"(...")"),
      std::string::npos)
      << shown;
  // The 32-character hex signature becomes 8 characters plus "...", 21 fewer; any other change
  // would alter the length.
  EXPECT_EQ(login.size() - (32 - 8 - 3), shown.size()) << shown;  // nothing else changed
}

// Runs the program with only --help: it must exit 0 and mention each secret source, --full-keys
// and how it stops.
TEST(TelemetryServiceProgramTest, HelpNamesTheSecretsSourcesAndTheEndOfInput) {
  testing_support::ProgramResult help = testing_support::RunProgram(kProgram, {"--help"}, 10000);
  EXPECT_EQ(0, help.exitCode);
  for (const char* part : {"--secret-file <file>", "OMRIX_SIGN_SECRET", "--full-keys",
                           "stops when its standard input closes"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
  }
}

}  // namespace
}  // namespace omrix
