// The agent's page side over real sockets on loopback: the page's two files and nothing else,
// and a page's WebSocket kept apart from the signalling connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "outside/agent/SignalAgent.h"
#include "tests/support/TempFolder.h"

namespace outside {
namespace {

// A loopback port that was free a moment ago.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class Connection {
 public:
  explicit Connection(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Connection() { Close(); }
  void Close() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void Write(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd_, text.data(), text.size()));
  }
  // Reads until `until` has arrived, the peer closes, or 5 s pass.
  std::string ReadUntil(const std::string& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received_.find(until) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof(buffer));
      if (n <= 0)
        break;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

std::string Get(uint16_t port, const std::string& path) {
  Connection c(port);
  EXPECT_TRUE(c.connected());
  c.Write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return c.ReadUntil("\r\n\r\n<never>");
}

std::string Upgrade(const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

class SignalAgentPageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    std::ofstream(folder_.path() + "/index.html") << "<html>page</html>";
    std::ofstream(folder_.path() + "/client.js") << "'use strict';";
    std::ofstream(folder_.path() + "/secret.txt") << "not served";
    agent_ = std::make_unique<SignalAgent>(FreePort());
    agent_->SetPageFolder(folder_.path());
    agent_->SetEventSink([this](const std::string& event, int connection, const std::string& text) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(event + " " + std::to_string(connection) + " " + text);
      changed_.notify_all();
    });
    std::string error;
    ASSERT_TRUE(agent_->Start(&error)) << error;
  }

  bool WaitForEvent(const std::string& prefix, std::string* found) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] {
      for (const std::string& event : events_) {
        if (event.rfind(prefix, 0) == 0) {
          *found = event;
          return true;
        }
      }
      return false;
    });
  }

  testing_support::TempFolder folder_{"agent-page-"};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  // Last, so it stops (and its sink, which uses the members above, falls silent) first.
  std::unique_ptr<SignalAgent> agent_;
};

TEST_F(SignalAgentPageTest, ServesThePagesTwoFilesOnly) {
  const uint16_t port = agent_->Port();
  struct Case {
    const char* path;
    const char* expect;
  };
  const Case cases[] = {
      {"/", "<html>page</html>"},
      {"/index.html?ws=ws://x/ws", "<html>page</html>"},
      {"/client.js", "'use strict';"},
      {"/secret.txt", "404"},
      {"/../index.html", "404"},
      {"/%2e%2e/secret.txt", "404"},
      {"/ws", "404"},
  };
  for (const Case& c : cases) {
    std::string reply = Get(port, c.path);
    EXPECT_NE(reply.find(c.expect), std::string::npos) << c.path << ":\n" << reply;
  }
}

TEST_F(SignalAgentPageTest, APagesWebSocketIsKeptApartFromSignalling) {
  Connection page(agent_->Port());
  ASSERT_TRUE(page.connected());
  page.Write(Upgrade("/ws?x=1"));
  EXPECT_NE(page.ReadUntil("\r\n\r\n").find("101"), std::string::npos);
  std::string opened;
  ASSERT_TRUE(WaitForEvent("page-open ", &opened));
  EXPECT_EQ(agent_->OpenConnections(), 0);
  EXPECT_FALSE(agent_->Send("to signalling"));  // no signalling connection is open

  const int number = std::stoi(opened.substr(10));
  ASSERT_TRUE(agent_->SendToPage(number, "hi"));
  EXPECT_NE(page.ReadUntil(std::string("\x81\x02hi")).find(std::string("\x81\x02hi")),
            std::string::npos);

  // A masked text frame "ok" from the page.
  page.Write(std::string("\x81\x82\x01\x02\x03\x04", 6) + std::string{'o' ^ 1, 'k' ^ 2});
  std::string received;
  ASSERT_TRUE(WaitForEvent("page-recv ", &received));
  EXPECT_EQ(received, "page-recv " + std::to_string(number) + " ok");
  EXPECT_TRUE(agent_->Frames().empty());

  // The signalling connection at "/" is counted as before.
  Connection signalling(agent_->Port());
  signalling.Write(Upgrade("/"));
  EXPECT_TRUE(agent_->WaitForConnections(1, 5000));

  agent_->ClosePage(number, "bye");
  EXPECT_NE(page.ReadUntil("\x88").find('\x88'), std::string::npos);  // the close frame
  page.Close();
  std::string closed;
  EXPECT_TRUE(WaitForEvent("page-close ", &closed));
  EXPECT_EQ(agent_->OpenConnections(), 1);
}

}  // namespace
}  // namespace outside
